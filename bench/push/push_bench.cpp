// Status pushes through the whole program, against a floor program that does the least a tray
// companion must do for one push: read it, log one line to both outputs, signal the tray host.
// Both run as child processes beside a private X server, session bus and tray host, with this
// program playing the daemon; their CPU time is read from /proc, so every thread counts. Also the
// program's resident memory after a flood of pushes has drained, against before the flood.
//
// With --benchmark_format=json it prints Google Benchmark's JSON shape (as bench/run reads it),
// else a table. SKIV_FLOOD_PUSHES sets the flood's size (default 1000000); SKIV_PUSH_PROGRAM runs
// another build of the program (to compare builds); SKIV_PUSH_THREADS prints each thread's share
// of the CPU time and of the thread switches on standard error.

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../frames.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string connected_push = R"({"id":null,"response":{"status":"Connected"}})";
const std::string disconnected_push =
    R"({"id":null,"response":{"status":{"Disconnected":"Manual"}}})";

using skiv::bench::frame;
using skiv::bench::read_frame;
using skiv::bench::write_all;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_push: %s\n", what.c_str());
    std::exit(1);
}

// ---- Child processes --------------------------------------------------------------------------

// A child process, ended with SIGTERM (SIGKILL if it lingers) when dropped.
class Child {
  public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
    Child& operator=(Child&& o) noexcept {
        stop();
        pid_ = std::exchange(o.pid_, -1);
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    bool exited() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (exited()) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs argv (looked up in PATH) with the environment changed by env, standard output and error
// into out; keep_fd stays open in the child.
Child spawn(const std::vector<std::string>& argv, const Env& env, const fs::path& out,
            int keep_fd = -1) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view var(*e);
        const auto key = var.substr(0, var.find('='));
        bool replaced = false;
        for (const auto& [k, v] : env) replaced = replaced || k == key;
        if (!replaced) vars.emplace_back(var);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0) fail("can't open " + out.string());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing outlives the benchmark, even when it fails half-way.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_fd);
    if (pid < 0) fail("fork failed");
    return Child(pid);
}

// One line from fd, waiting up to timeout.
std::optional<std::string> read_line(int fd, Clock::duration timeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

bool in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// ---- /proc ------------------------------------------------------------------------------------

struct ThreadCpu {
    std::string tid;
    std::string name;
    std::uint64_t ns;
    std::uint64_t switches;  // voluntary and involuntary
};

// CPU time and context switches of each thread of the process.
std::vector<ThreadCpu> thread_cpu(pid_t pid) {
    std::vector<ThreadCpu> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        ThreadCpu t{task.path().filename().string(), "", 0, 0};
        std::ifstream(task.path() / "comm") >> t.name;
        std::ifstream(task.path() / "schedstat") >> t.ns;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos)
                t.switches += std::stoull(line.substr(line.find(':') + 1));
        }
        threads.push_back(std::move(t));
    }
    return threads;
}

// CPU time of every thread of the process, in nanoseconds.
std::uint64_t cpu_ns(pid_t pid) {
    std::uint64_t total = 0;
    for (const auto& t : thread_cpu(pid)) total += t.ns;
    return total;
}

// With SKIV_PUSH_THREADS set: where the CPU time and the thread switches went, per push.
void print_threads(const std::string& title, const std::vector<ThreadCpu>& before,
                   const std::vector<ThreadCpu>& after, int pushes) {
    if (std::getenv("SKIV_PUSH_THREADS") == nullptr) return;
    std::fprintf(stderr, "%s (per push)\n", title.c_str());
    for (const auto& a : after) {
        ThreadCpu b{a.tid, a.name, 0, 0};
        for (const auto& t : before) {
            if (t.tid == a.tid) b = t;
        }
        if (a.ns == b.ns && a.switches == b.switches) continue;
        std::fprintf(stderr, "  %-8s %-16s %9.1f us %6.2f switches\n", a.tid.c_str(),
                     a.name.c_str(), static_cast<double>(a.ns - b.ns) / 1000.0 / pushes,
                     static_cast<double>(a.switches - b.switches) / pushes);
    }
}

double rss_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Waits until the process has used under 1 ms of CPU in half a second: what it was given is done.
void wait_quiet(pid_t pid, Clock::duration limit = 600s) {
    const auto deadline = Clock::now() + limit;
    std::uint64_t last = cpu_ns(pid);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        const std::uint64_t now = cpu_ns(pid);
        if (now - last < 1'000'000) return;
        last = now;
    }
    fail("the process never went quiet");
}

// ---- The daemon's side ------------------------------------------------------------------------

std::string settings_reply_body() {
    std::ifstream f(SKIV_SOURCE_DIR "/bench/settings/settings.json");
    std::stringstream s;
    s << f.rdbuf();
    std::string settings = s.str();
    // A mode whose Connected chain runs to the end, and no onboarding window.
    const auto replace = [&](std::string_view from, std::string_view to) {
        const auto at = settings.find(from);
        if (at == std::string::npos) fail(fmt::format("settings.json has no {}", from));
        settings.replace(at, from.size(), to);
    };
    replace(R"({"SkivProxy": 40000})", R"("SkivWithDnsOverHttps")");
    replace(R"("onboarding": true)", R"("onboarding": false)");
    return R"(","response":{"app_settings":)" + settings + "}}";
}

// Listens on the daemon's socket; answers the requests of the one client on a thread of its own
// and sends it pushes.
class Daemon {
  public:
    explicit Daemon(const fs::path& runtime_dir) : settings_body_(settings_reply_body()) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (runtime_dir / "skiv_service").string();
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 4) != 0)
            fail("can't listen on " + path);
    }
    ~Daemon() {
        if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
        if (answerer_.joinable()) answerer_.join();
        if (conn_fd_ >= 0) ::close(conn_fd_);
        ::close(listen_fd_);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    void accept(Clock::duration timeout) {
        pollfd p{listen_fd_, POLLIN, 0};
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
        if (::poll(&p, 1, ms) != 1) fail("nothing connected to the daemon's socket");
        conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        answerer_ = std::thread([this] { answer(); });
    }

    void send(std::string_view frames) {
        std::lock_guard lock(write_mutex_);
        if (!write_all(conn_fd_, frames)) fail("the client went away");
    }

    std::uint64_t requests() const { return requests_; }

  private:
    void answer() {
        while (auto request = read_frame(conn_fd_)) {
            ++requests_;
            const std::string id = request->substr(7, 36);
            std::string reply;
            if (request->find(R"("request":"get_app_settings")") != std::string::npos) {
                reply = frame(R"({"id":")" + id + settings_body_);
            } else {
                reply = frame(R"({"id":")" + id + R"(","response":{"ipc_status":"success"}})");
                if (request->find(R"("request":"get_daemon_status")") != std::string::npos)
                    reply += frame(disconnected_push);
            }
            std::lock_guard lock(write_mutex_);
            if (!write_all(conn_fd_, reply)) return;
        }
    }

    std::string settings_body_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    std::mutex write_mutex_;
    std::thread answerer_;
    std::atomic<std::uint64_t> requests_{0};
};

// Sends count pushes, Connected and Disconnected in turn, at `rate` a second (0: as fast as the
// socket takes them).
void send_pushes(Daemon& daemon, int count, int rate) {
    const std::string both = frame(connected_push) + frame(disconnected_push);
    if (rate == 0) {
        std::string batch;
        for (int i = 0; i < 512; ++i) batch += both;
        int sent = 0;
        for (; sent + 1024 <= count; sent += 1024) daemon.send(batch);
        for (; sent + 2 <= count; sent += 2) daemon.send(both);
        if (sent < count) daemon.send(frame(connected_push));
        return;
    }
    const std::string pushes[2] = {frame(connected_push), frame(disconnected_push)};
    const auto start = Clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + i * period);
        daemon.send(pushes[i % 2]);
    }
}

// ---- The desktop around the program -----------------------------------------------------------

// An X server, a session bus and a tray host (the real host when installed, else the test
// watcher), each in a child process.
struct Desktop {
    Child xvfb, bus, host;
    Env env;

    explicit Desktop(const fs::path& root) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) fail("pipe");
        xvfb = spawn({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "640x480x24",
                      "-nolisten", "tcp"},
                     {}, root / "xvfb.out", p[1]);
        ::close(p[1]);
        const auto display = read_line(p[0], 10s);
        ::close(p[0]);
        if (!display) fail("Xvfb did not start");
        env.emplace_back("DISPLAY", ":" + *display);

        if (::pipe2(p, O_CLOEXEC) != 0) fail("pipe");
        bus = spawn(
            {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(p[1])}, {},
            root / "bus.out", p[1]);
        ::close(p[1]);
        const auto address = read_line(p[0], 10s);
        ::close(p[0]);
        if (!address) fail("dbus-daemon did not start");
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", *address);

        if (in_path("gtk-sni-tray-standalone")) {
            host = spawn({"gtk-sni-tray-standalone", "--watcher", "--bottom", "--size", "40"}, env,
                         root / "host.out");
        } else {
            host = spawn({SKIV_BINARY_DIR "/tests/fixtures/tray_test_watcher"}, env,
                         root / "host.out");
        }
        wait_for_watcher(*address);
    }

    static void wait_for_watcher(const std::string& address) {
        DBusError err;
        dbus_error_init(&err);
        DBusConnection* conn = dbus_connection_open_private(address.c_str(), &err);
        if (conn == nullptr || !dbus_bus_register(conn, &err)) fail("can't reach the bus");
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            up = dbus_bus_name_has_owner(conn, "org.kde.StatusNotifierWatcher", &err);
            if (!up) std::this_thread::sleep_for(50ms);
        }
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        if (!up) fail("no StatusNotifierWatcher on the bus");
    }
};

// ---- The floor ----------------------------------------------------------------------------------

// Reads pushes from the daemon's socket; for each, one log line to standard output and to the
// file, and the tray item's NewIcon signal on the session bus.
int run_floor(const char* log_path) {
    const int log_fd = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (fs::path(std::getenv("RUNTIME_DIRECTORY")) / "skiv_service").string();
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (log_fd < 0 || bus == nullptr ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 1;
    while (auto push = read_frame(fd)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        tm utc{};
        ::gmtime_r(&now.tv_sec, &utc);
        const std::string line = fmt::format(
            "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z  INFO skiv_taskbar::ipc: Received status "
            "status={}\n",
            utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
            now.tv_nsec / 1'000'000, *push);
        if (::write(1, line.data(), line.size()) < 0 ||
            ::write(log_fd, line.data(), line.size()) < 0)
            return 1;
        DBusMessage* signal =
            dbus_message_new_signal("/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon");
        dbus_connection_send(bus, signal, nullptr);
        dbus_connection_flush(bus);
        dbus_message_unref(signal);
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return 0;
}

// ---- Cases ------------------------------------------------------------------------------------

struct Figure {
    std::string name;
    double value;
    std::string unit;
    std::uint64_t iterations;
};

struct Rate {
    int per_second;
    int count;
};
constexpr Rate rates[] = {{100, 500}, {1000, 3000}};

// CPU per push of a started child against the daemon, at each rate.
void measure_pushes(Child& child, Daemon& daemon, const std::string& who,
                    std::vector<Figure>& out) {
    daemon.accept(30s);
    wait_quiet(child.pid(), 60s);
    if (std::getenv("SKIV_PUSH_THREADS") != nullptr)
        std::fprintf(stderr, "%s: pid %d\n", who.c_str(), static_cast<int>(child.pid()));
    for (const auto& rate : rates) {
        const auto threads_before = thread_cpu(child.pid());
        const std::uint64_t before = cpu_ns(child.pid());
        send_pushes(daemon, rate.count, rate.per_second);
        wait_quiet(child.pid());
        if (child.exited()) fail(who + " ended during the run");
        print_threads(fmt::format("{} at {}/s", who, rate.per_second), threads_before,
                      thread_cpu(child.pid()), rate.count);
        const double us = static_cast<double>(cpu_ns(child.pid()) - before) / 1000.0 / rate.count;
        out.push_back({fmt::format("push_{}/{}", rate.per_second, who), us, "us",
                       static_cast<std::uint64_t>(rate.count)});
    }
}

struct Dirs {
    fs::path root;
    Dirs() {
        std::string tmpl = (fs::temp_directory_path() / "skiv-bench-push-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
        root = tmpl;
    }
    ~Dirs() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path make(const std::string& name) const {
        fs::create_directories(root / name);
        return root / name;
    }
};

void print_json(const std::vector<Figure>& figures) {
    std::string out = "{\n  \"context\": {\"executable\": \"bench_push\"},\n  \"benchmarks\": [";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const auto& f = figures[i];
        out += fmt::format(
            "{}\n    {{\"name\": \"{}\", \"run_name\": \"{}\", \"run_type\": \"iteration\", "
            "\"iterations\": {}, \"real_time\": {}, \"cpu_time\": {}, \"time_unit\": \"{}\"}}",
            i == 0 ? "" : ",", f.name, f.name, f.iterations, f.value, f.value, f.unit);
    }
    out += "\n  ]\n}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--floor") return run_floor(argv[2]);
    bool json = false;
    for (int i = 1; i < argc; ++i)
        json = json || std::string_view(argv[i]) == "--benchmark_format=json";
    ::signal(SIGPIPE, SIG_IGN);

    int flood = 1'000'000;
    if (const char* n = std::getenv("SKIV_FLOOD_PUSHES")) flood = std::atoi(n);

    Dirs dirs;
    Desktop desktop(dirs.root);
    std::vector<Figure> figures;

    // The program: a fresh data directory, the daemon played here.
    {
        const auto runtime = dirs.make("run");
        const auto data = dirs.make("data");
        fs::create_directories(data / "orvanta-skiv-gui");
        Daemon daemon(runtime);
        Env env = desktop.env;
        env.emplace_back("RUNTIME_DIRECTORY", runtime.string());
        env.emplace_back("XDG_DATA_HOME", data.string());
        env.emplace_back("NO_COLOR", "1");
        const char* other = std::getenv("SKIV_PUSH_PROGRAM");
        Child program =
            spawn({other != nullptr ? other : SKIV_BINARY_DIR "/apps/linux-gui/skiv-taskbar"}, env,
                  dirs.root / "program.out");
        measure_pushes(program, daemon, "ours", figures);

        if (flood > 0) {
            const double before = rss_mb(program.pid());
            const auto flood_start = Clock::now();
            send_pushes(daemon, flood, 0);
            wait_quiet(program.pid());
            if (std::getenv("SKIV_PUSH_THREADS") != nullptr)
                std::fprintf(stderr, "flood of %d drained in %.1f s\n", flood,
                             std::chrono::duration<double>(Clock::now() - flood_start).count());
            if (program.exited()) fail("the program ended during the flood");
            figures.push_back(
                {"flood_rss/ours", rss_mb(program.pid()), "MB", static_cast<std::uint64_t>(flood)});
            figures.push_back({"flood_rss/before_flood", before, "MB", 1});
        }
    }

    // The floor, against a daemon of its own.
    {
        const auto runtime = dirs.make("run-floor");
        Daemon daemon(runtime);
        Env env = desktop.env;
        env.emplace_back("RUNTIME_DIRECTORY", runtime.string());
        Child floor = spawn({"/proc/self/exe", "--floor", (dirs.root / "floor.log").string()}, env,
                            dirs.root / "floor.out");
        measure_pushes(floor, daemon, "floor", figures);
    }

    if (json) {
        print_json(figures);
    } else {
        for (const auto& f : figures)
            std::printf("%-28s %12.2f %s\n", f.name.c_str(), f.value, f.unit.c_str());
    }
    return 0;
}
