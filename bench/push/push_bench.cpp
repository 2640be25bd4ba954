// Status pushes through the whole program, against a floor program that does the same work on one
// thread: it reads and decodes each push with our decoders, writes the program's log lines to
// standard output and to a log file, keeps a registered tray item's icon current (the host reads
// its properties back after every change), and for each Connected push asks the daemon for the
// settings and decodes the answer. Both run as child processes beside a private X server, session
// bus and tray host, with this program playing the daemon; their CPU time is read from /proc, so
// every thread counts. A case fails (exit 1) unless the side measured logged every push and asked
// for the settings once per Connected push. Also the resident memory of each side after a flood
// of pushes has drained, and the program's before the flood.
//
// Cases: push_<rate> alternates Connected and Disconnected; repeat_<rate> sends Connected only, a
// status that changes nothing on screen after the first.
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

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "core/debug.hpp"
#include "json/uuid.hpp"
#include "skiv-ipc/proto.hpp"
#include "tray_pixmaps.hpp"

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

    // The settings reads asked for so far: the program makes one for every Connected push.
    std::uint64_t settings_requests() const { return settings_requests_; }

  private:
    void answer() {
        while (auto request = read_frame(conn_fd_)) {
            const std::string id = request->substr(7, 36);
            std::string reply;
            if (request->find(R"("request":"get_app_settings")") != std::string::npos) {
                ++settings_requests_;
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
    std::atomic<std::uint64_t> settings_requests_{0};
};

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

using skiv::ipc::IpcResponse;
using skiv::primitives::DaemonStatus;

// What the floor's tray item shows for a status: the program's icon names and pictures.
struct FloorIcon {
    const char* name;
    const std::uint8_t* argb;  // tray_art::side squared ARGB pixels
};

FloorIcon floor_icon(const DaemonStatus* status) {
    namespace art = skiv::gui::tray_art;
    if (status == nullptr) return {"ostrel-error", art::no_status.data()};
    if (status->kind() == DaemonStatus::Kind::Connected)
        return {"ostrel-connected", art::connected.data()};
    return {"ostrel-disconnected", art::not_connected.data()};
}

void append_pixmaps(DBusMessageIter* to, const std::uint8_t* argb) {
    DBusMessageIter list;
    dbus_message_iter_open_container(to, DBUS_TYPE_ARRAY, "(iiay)", &list);
    if (argb != nullptr) {
        DBusMessageIter image;
        DBusMessageIter bytes;
        const dbus_int32_t side = skiv::gui::tray_art::side;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &image);
        dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &side);
        dbus_message_iter_append_basic(&image, DBUS_TYPE_INT32, &side);
        dbus_message_iter_open_container(&image, DBUS_TYPE_ARRAY, "y", &bytes);
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &argb, side * side * 4);
        dbus_message_iter_close_container(&image, &bytes);
        dbus_message_iter_close_container(&list, &image);
    }
    dbus_message_iter_close_container(to, &list);
}

void append_string(DBusMessageIter* to, const char* text) {
    dbus_message_iter_append_basic(to, DBUS_TYPE_STRING, &text);
}

// The item's properties with the program's values; the host reads them after every NewIcon.
struct FloorProperty {
    const char* name;
    const char* signature;
    void (*append)(DBusMessageIter*, const FloorIcon&);
};
const FloorProperty floor_properties[] = {
    {"Category", "s",
     [](DBusMessageIter* v, const FloorIcon&) { append_string(v, "SystemServices"); }},
    {"Id", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, "ostrel-client"); }},
    {"Title", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, "Ostrel Client"); }},
    {"Status", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, "Active"); }},
    {"WindowId", "i",
     [](DBusMessageIter* v, const FloorIcon&) {
         const dbus_int32_t none = 0;
         dbus_message_iter_append_basic(v, DBUS_TYPE_INT32, &none);
     }},
    {"IconThemePath", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, ""); }},
    {"Menu", "o",
     [](DBusMessageIter* v, const FloorIcon&) {
         const char* path = "/MenuBar";
         dbus_message_iter_append_basic(v, DBUS_TYPE_OBJECT_PATH, &path);
     }},
    {"ItemIsMenu", "b",
     [](DBusMessageIter* v, const FloorIcon&) {
         const dbus_bool_t no = FALSE;
         dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &no);
     }},
    {"IconName", "s", [](DBusMessageIter* v, const FloorIcon& i) { append_string(v, i.name); }},
    {"IconPixmap", "a(iiay)",
     [](DBusMessageIter* v, const FloorIcon& i) { append_pixmaps(v, i.argb); }},
    {"OverlayIconName", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, ""); }},
    {"OverlayIconPixmap", "a(iiay)",
     [](DBusMessageIter* v, const FloorIcon&) { append_pixmaps(v, nullptr); }},
    {"AttentionIconName", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, ""); }},
    {"AttentionIconPixmap", "a(iiay)",
     [](DBusMessageIter* v, const FloorIcon&) { append_pixmaps(v, nullptr); }},
    {"AttentionMovieName", "s", [](DBusMessageIter* v, const FloorIcon&) { append_string(v, ""); }},
    {"ToolTip", "(sa(iiay)ss)",
     [](DBusMessageIter* v, const FloorIcon&) {
         DBusMessageIter tip;
         dbus_message_iter_open_container(v, DBUS_TYPE_STRUCT, nullptr, &tip);
         append_string(&tip, "");
         append_pixmaps(&tip, nullptr);
         append_string(&tip, "");
         append_string(&tip, "");
         dbus_message_iter_close_container(v, &tip);
     }},
};

void append_variant(DBusMessageIter* to, const FloorProperty& p, const FloorIcon& icon) {
    DBusMessageIter v;
    dbus_message_iter_open_container(to, DBUS_TYPE_VARIANT, p.signature, &v);
    p.append(&v, icon);
    dbus_message_iter_close_container(to, &v);
}

// Properties.Get and GetAll on /StatusNotifierItem.
DBusHandlerResult floor_item_call(DBusConnection* bus, DBusMessage* call, void* data) {
    const auto& icon = *static_cast<const FloorIcon*>(data);
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
        !dbus_message_has_interface(call, DBUS_INTERFACE_PROPERTIES))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* iface = nullptr;
    const char* name = nullptr;
    DBusMessage* reply = nullptr;
    if (dbus_message_has_member(call, "Get") &&
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                              DBUS_TYPE_INVALID)) {
        for (const auto& p : floor_properties) {
            if (std::strcmp(p.name, name) != 0) continue;
            reply = dbus_message_new_method_return(call);
            DBusMessageIter out;
            dbus_message_iter_init_append(reply, &out);
            append_variant(&out, p, icon);
        }
    } else if (dbus_message_has_member(call, "GetAll") &&
               dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID)) {
        reply = dbus_message_new_method_return(call);
        DBusMessageIter out;
        DBusMessageIter dict;
        dbus_message_iter_init_append(reply, &out);
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &dict);
        for (const auto& p : floor_properties) {
            DBusMessageIter entry;
            dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            append_string(&entry, p.name);
            append_variant(&entry, p, icon);
            dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(&out, &dict);
    }
    if (reply == nullptr)
        reply = dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "no such property");
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// The program's log lines, written straight to standard output (with the thread) and to the file
// (without it), one write per output for all the lines of one read from the daemon. The file is
// emptied where the program's rolls over, so that a flood keeps the disk as the program does.
class FloorLog {
  public:
    explicit FloorLog(const char* path)
        : fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~FloorLog() {
        if (fd_ >= 0) ::close(fd_);
    }
    FloorLog(const FloorLog&) = delete;
    FloorLog& operator=(const FloorLog&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Takes the time for the lines that follow.
    void stamp() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        tm utc{};
        ::gmtime_r(&now.tv_sec, &utc);
        stamp_ = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                             now.tv_nsec / 1'000'000);
    }

    void info(std::string_view target, std::string_view text) {
        fmt::format_to(std::back_inserter(out_), "{}  INFO ThreadId(01) {}: {}\n", stamp_, target,
                       text);
        fmt::format_to(std::back_inserter(file_), "{}  INFO {}: {}\n", stamp_, target, text);
    }

    bool flush() {
        const bool written = write_all_to(1, out_) && write_all_to(fd_, file_);
        file_size_ += file_.size();
        if (file_size_ > max_file_size) {
            if (::ftruncate(fd_, 0) != 0) return false;
            file_size_ = 0;
        }
        out_.clear();
        file_.clear();
        return written;
    }

  private:
    static constexpr std::size_t max_file_size = 10 * 1024 * 1024;
    static bool write_all_to(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const auto k = ::write(fd, bytes.data(), bytes.size());
            if (k <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(k));
        }
        return true;
    }

    int fd_;
    std::string stamp_;
    std::string out_;
    std::string file_;
    std::size_t file_size_ = 0;
};

constexpr const char* ipc_target = "skiv_taskbar::ipc";
constexpr const char* window_target = "skiv_taskbar::main_window";

// A tray companion's work for daemon pushes on one thread: read and decode each frame, log what
// the program logs, keep a registered tray item's icon current (the host reads it back after each
// change), and for Connected ask for the settings and decode the answer.
class Floor {
  public:
    explicit Floor(const char* log_path) : log_(log_path) {}

    int run() {
        if (!log_.ok()) return floor_error("can't open the log file");
        if (!register_item()) return floor_error("can't register the tray item");
        daemon_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path =
            (fs::path(std::getenv("RUNTIME_DIRECTORY")) / "skiv_service").string();
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::connect(daemon_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return floor_error("can't connect to the daemon");
        int bus_fd = -1;
        dbus_connection_get_unix_fd(bus_, &bus_fd);

        std::vector<char> in(64 * 1024);
        std::size_t start = 0;
        std::size_t end = 0;
        for (;;) {
            while (dbus_connection_dispatch(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
            }
            const auto bus_events = static_cast<short>(
                POLLIN | (dbus_connection_has_messages_to_send(bus_) ? POLLOUT : 0));
            pollfd fds[2] = {
                {daemon_fd_, static_cast<short>(POLLIN | (requests_.empty() ? 0 : POLLOUT)), 0},
                {bus_fd, bus_events, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return floor_error("poll failed");
            }
            if (fds[1].revents != 0 && !dbus_connection_read_write(bus_, 0))
                return floor_error("the bus went away");
            if (fds[0].revents & POLLOUT && !send_requests()) return floor_error("daemon gone");
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

            if (start > 0) {
                std::memmove(in.data(), in.data() + start, end - start);
                end -= start;
                start = 0;
            }
            const auto k = ::read(daemon_fd_, in.data() + end, in.size() - end);
            if (k == 0) return 0;
            if (k < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return floor_error("read failed");
            }
            end += static_cast<std::size_t>(k);
            log_.stamp();
            while (end - start >= 8) {
                std::uint64_t n = 0;
                for (int i = 7; i >= 0; --i)
                    n = (n << 8) | static_cast<unsigned char>(in[start + i]);
                if (n > in.size() - 8) in.resize(n + 8);
                if (end - start - 8 < n) break;
                if (!handle(std::string_view(in.data() + start + 8, n)))
                    return floor_error("a frame that doesn't decode");
                start += 8 + n;
            }
            if (!log_.flush()) return floor_error("can't write the log");
            announce_icon();
            if (!send_requests()) return floor_error("daemon gone");
        }
    }

  private:
    static int floor_error(const char* what) {
        std::fprintf(stderr, "floor: %s\n", what);
        return 1;
    }

    bool register_item() {
        DBusError err;
        dbus_error_init(&err);
        bus_ = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
        if (bus_ == nullptr) return false;
        dbus_connection_set_exit_on_disconnect(bus_, FALSE);
        const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
        if (dbus_bus_request_name(bus_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        static const DBusObjectPathVTable item{nullptr, &floor_item_call, nullptr,
                                               nullptr, nullptr,          nullptr};
        if (!dbus_connection_register_object_path(bus_, "/StatusNotifierItem", &item, &icon_))
            return false;
        DBusMessage* call = dbus_message_new_method_call(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
        const char* item_name = name.c_str();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &item_name, DBUS_TYPE_INVALID);
        // The host may still be busy with what the program sent it during its flood.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, call, 60000, &err);
        dbus_message_unref(call);
        if (reply == nullptr) {
            std::fprintf(stderr, "floor: %s\n", err.message);
            dbus_error_free(&err);
            return false;
        }
        dbus_message_unref(reply);
        return true;
    }

    bool handle(std::string_view payload) {
        auto read = skiv::ipc::deserialize_ipc_response_wrapper(payload);
        if (!read) return false;
        const IpcResponse& response = read->response;
        if (const auto* status = response.get_if<IpcResponse::Kind::Status>()) {
            const std::string text = fmt::format("{}", skiv::dbg(*status));
            log_.info(ipc_target, "Received status status=" + text);
            log_.info(window_target, "DaemonStatus callback status=" + text);
            icon_ = floor_icon(status);
            if (status->kind() == DaemonStatus::Kind::Connected) {
                log_.info(window_target,
                          "Current status: DaemonStatus::Connected, calling get_settings()");
                log_.info(ipc_target, "GetAppSettings");
                requests_ += frame(skiv::ipc::ipc_request_to_json(
                    {skiv::json::Uuid::new_v4(),
                     skiv::ipc::IpcRequest::make<skiv::ipc::IpcRequest::Kind::GetAppSettings>()}));
            }
        } else if (const auto* settings = response.get_if<IpcResponse::Kind::AppSettings>()) {
            const auto& config = **settings;
            log_.info(ipc_target, R"( status=Success fn_name="GetAppSettings")");
            log_.info(ipc_target,
                      fmt::format(" operation_mode={}", skiv::dbg(config.operation_mode)));
            log_.info(ipc_target, fmt::format(" onboarding={}", skiv::dbg(config.onboarding)));
            log_.info(ipc_target,
                      fmt::format(" switch_locked={}", skiv::dbg(config.switch_locked)));
            const bool locked = config.allowed_to_leave.has_value() && !*config.allowed_to_leave;
            log_.info(ipc_target, fmt::format(" organization_locked={}", skiv::dbg(locked)));
            log_.info(window_target,
                      fmt::format("Connected, operation_mode {}", config.operation_mode));
        }
        return true;
    }

    // One NewIcon for all the pushes of one read, when the icon they leave differs from the one
    // the host was last told of.
    void announce_icon() {
        if (icon_.name == announced_.name && icon_.argb == announced_.argb) return;
        announced_ = icon_;
        DBusMessage* signal =
            dbus_message_new_signal("/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon");
        dbus_connection_send(bus_, signal, nullptr);
        dbus_message_unref(signal);
    }

    // Writes what the socket takes now; the rest waits for the next poll.
    bool send_requests() {
        while (!requests_.empty()) {
            const auto k =
                ::send(daemon_fd_, requests_.data(), requests_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k < 0) return errno == EAGAIN || errno == EINTR;
            requests_.erase(0, static_cast<std::size_t>(k));
        }
        // A flood's backlog of requests is not kept once it has gone out.
        if (requests_.capacity() > 64 * 1024) std::string().swap(requests_);
        return true;
    }

    FloorLog log_;
    DBusConnection* bus_ = nullptr;
    FloorIcon icon_ = floor_icon(nullptr);
    FloorIcon announced_ = icon_;
    int daemon_fd_ = -1;
    std::string requests_;
};

// ---- Cases ------------------------------------------------------------------------------------

struct Figure {
    std::string name;
    double value;
    std::string unit;
    std::uint64_t iterations;
};

struct Rate {
    const char* name;
    int per_second;
    int count;
    bool repeat;  // Connected every time, else Connected and Disconnected in turn
};
constexpr Rate rates[] = {{"push_100", 100, 500, false},
                          {"push_1000", 1000, 3000, false},
                          {"repeat_1000", 1000, 3000, true}};

// Sends count pushes at `rate` a second (0: as fast as the socket takes them).
void send_pushes(Daemon& daemon, int count, int rate, bool repeat) {
    const std::string connected = frame(connected_push);
    const std::string both = connected + (repeat ? connected : frame(disconnected_push));
    if (rate == 0) {
        std::string batch;
        for (int i = 0; i < 512; ++i) batch += both;
        int sent = 0;
        for (; sent + 1024 <= count; sent += 1024) daemon.send(batch);
        for (; sent + 2 <= count; sent += 2) daemon.send(both);
        if (sent < count) daemon.send(connected);
        return;
    }
    const std::string_view pushes[2] = {std::string_view(both).substr(0, connected.size()),
                                        std::string_view(both).substr(connected.size())};
    const auto start = Clock::now();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + i * period);
        daemon.send(pushes[i % 2]);
    }
}

std::uint64_t connected_pushes(int count, bool repeat) {
    return static_cast<std::uint64_t>(repeat ? count : (count + 1) / 2);
}

std::uintmax_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// "Received status" lines in the side's standard output since `from` (its size before). The same
// lines go to the log file, which rolls over where standard output (a file here) does not.
std::uint64_t status_lines(const fs::path& out, std::uintmax_t from) {
    std::ifstream in(out, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::uint64_t lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += line.find(" skiv_taskbar::ipc: Received status status=") != std::string::npos;
    return lines;
}

// A side that reads and drops the pushes would be the cheapest of all: each case fails unless
// every push was logged and every Connected push made its settings read.
void check_handled(const std::string& who, const std::string& what, std::uint64_t pushes,
                   std::uint64_t logged, std::uint64_t connected, std::uint64_t settings_reads) {
    if (logged != pushes)
        fail(fmt::format("{} logged {} of {} pushes in {}", who, logged, pushes, what));
    if (settings_reads != connected)
        fail(fmt::format("{} asked for the settings {} times for {} Connected pushes in {}", who,
                         settings_reads, connected, what));
}

// CPU per push of a started child against the daemon for each rate, then its memory after a
// flood of pushes (flood 0: none).
void measure(Child& child, Daemon& daemon, const std::string& who, const fs::path& output,
             int flood, std::vector<Figure>& out) {
    daemon.accept(30s);
    wait_quiet(child.pid(), 60s);
    if (std::getenv("SKIV_PUSH_THREADS") != nullptr)
        std::fprintf(stderr, "%s: pid %d\n", who.c_str(), static_cast<int>(child.pid()));
    for (const auto& rate : rates) {
        const auto threads_before = thread_cpu(child.pid());
        const std::uint64_t before = cpu_ns(child.pid());
        const auto output_before = size_of(output);
        const auto reads_before = daemon.settings_requests();
        send_pushes(daemon, rate.count, rate.per_second, rate.repeat);
        wait_quiet(child.pid());
        if (child.exited()) fail(who + " ended during the run");
        const std::uint64_t used = cpu_ns(child.pid()) - before;
        check_handled(who, rate.name, static_cast<std::uint64_t>(rate.count),
                      status_lines(output, output_before),
                      connected_pushes(rate.count, rate.repeat),
                      daemon.settings_requests() - reads_before);
        print_threads(fmt::format("{} {}", who, rate.name), threads_before, thread_cpu(child.pid()),
                      rate.count);
        out.push_back({fmt::format("{}/{}", rate.name, who),
                       static_cast<double>(used) / 1000.0 / rate.count, "us",
                       static_cast<std::uint64_t>(rate.count)});
    }
    if (flood <= 0) return;

    // Log lines may be dropped under a flood (the program's logging never waits), the settings
    // reads may not.
    const double before = rss_mb(child.pid());
    const auto reads_before = daemon.settings_requests();
    const auto flood_start = Clock::now();
    send_pushes(daemon, flood, 0, false);
    wait_quiet(child.pid());
    if (child.exited()) fail(who + " ended during the flood");
    if (std::getenv("SKIV_PUSH_THREADS") != nullptr)
        std::fprintf(stderr, "%s: flood of %d drained in %.1f s\n", who.c_str(), flood,
                     std::chrono::duration<double>(Clock::now() - flood_start).count());
    const auto reads = daemon.settings_requests() - reads_before;
    if (reads != connected_pushes(flood, false))
        fail(fmt::format("{} asked for the settings {} times for {} Connected pushes in the flood",
                         who, reads, connected_pushes(flood, false)));
    out.push_back(
        {"flood_rss/" + who, rss_mb(child.pid()), "MB", static_cast<std::uint64_t>(flood)});
    if (who == "ours") out.push_back({"flood_rss/before_flood", before, "MB", 1});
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
    if (argc == 3 && std::string_view(argv[1]) == "--floor") return Floor(argv[2]).run();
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
        measure(program, daemon, "ours", dirs.root / "program.out", flood, figures);
    }

    // The floor, against a daemon of its own.
    {
        const auto runtime = dirs.make("run-floor");
        Daemon daemon(runtime);
        Env env = desktop.env;
        env.emplace_back("RUNTIME_DIRECTORY", runtime.string());
        Child floor = spawn({"/proc/self/exe", "--floor", (dirs.root / "floor.log").string()}, env,
                            dirs.root / "floor.out");
        measure(floor, daemon, "floor", dirs.root / "floor.out", flood, figures);
    }

    if (json) {
        print_json(figures);
    } else {
        for (const auto& f : figures)
            std::printf("%-28s %12.2f %s\n", f.name.c_str(), f.value, f.unit.c_str());
    }
    return 0;
}
