#pragma once
// Test fixtures for the link: the daemon simulator as a child process in a temporary runtime
// directory, and the program's link (ipc_loop on its own main context and worker pool).

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "ipc.hpp"

extern char** environ;

namespace skiv::gui::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "skiv-link-XXXXXX").string();
    return fs::path(mkdtemp(tmpl.data()));
}

// Waits (pumping `context` when given) until pred holds or the timeout passes.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = test_support::answer_bound,
                       GMainContext* context = nullptr) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (context)
            while (g_main_context_iteration(context, FALSE)) {
            }
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    if (context)
        while (g_main_context_iteration(context, FALSE)) {
        }
    return pred();
}

// skiv-daemon-sim on <dir>/skiv_service, controlled through <dir>/control; its log goes to
// <dir>/sim.log.
class Simulator {
  public:
    Simulator(fs::path dir, std::vector<std::string> args = {})
        : dir_(std::move(dir)), args_(std::move(args)) {}
    ~Simulator() { stop(); }

    void start() {
        const std::string bin = std::string(SKIV_BINARY_DIR) + "/apps/daemon-sim/skiv-daemon-sim";
        std::vector<std::string> argv = {bin,
                                         "--socket",
                                         (dir_ / "skiv_service").string(),
                                         "--control",
                                         (dir_ / "control").string(),
                                         "--step-ms",
                                         "20"};
        argv.insert(argv.end(), args_.begin(), args_.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (dir_ / "sim.log").string();
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid_, bin.c_str(), &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        wait_until(
            [&] { return fs::exists(dir_ / "skiv_service") && fs::exists(dir_ / "control"); });
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Sends one control line; returns the answer line.
    std::string control(const std::string& line) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        (dir_ / "control").string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return "error: no control socket";
        }
        const std::string out = line + "\n";
        (void)!write(fd, out.data(), out.size());
        std::string answer;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
        close(fd);
        return answer;
    }

    // The request names the simulator received, in order.
    std::vector<std::string> requests() const {
        std::ifstream in(dir_ / "sim.log");
        std::vector<std::string> names;
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("<- ", 0) != 0) continue;
            std::istringstream words(line.substr(3));
            std::string name;
            words >> name;
            names.push_back(name);
        }
        return names;
    }

    // The payload of each request of that name the simulator received, in order, as logged
    // (a text in double quotes).
    std::vector<std::string> payloads(const std::string& name) const {
        std::ifstream in(dir_ / "sim.log");
        std::vector<std::string> out;
        const std::string head = "<- " + name + " ";
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(head, 0) != 0) continue;
            const auto end = line.rfind(" id=");
            out.push_back(line.substr(
                head.size(), end == std::string::npos ? std::string::npos : end - head.size()));
        }
        return out;
    }

  private:
    fs::path dir_;
    std::vector<std::string> args_;
    pid_t pid_ = -1;
};

// The link as the program runs it: ipc_loop on a main context of its own, the client on a
// worker pool, and the GTK side's three channels attached to a context that the test pumps.
class Link {
  public:
    explicit Link(const fs::path& runtime_dir) {
        setenv("RUNTIME_DIRECTORY", runtime_dir.c_str(), 1);
        set_ipc_error(false);
        context_ = g_main_context_new();
        auto [status_tx, status_rx] = glib_channel<DaemonStatusMessage>();
        auto [updates_tx, updates_rx] = glib_channel<TransientUpdateMessage>();
        auto [action_tx, action_rx] = glib_channel<UiAction>();
        auto [command_tx, command_rx] = command_channel<GuiCommandMessage>(main_->get_executor());
        std::move(status_rx).attach(context_, [this](DaemonStatusMessage m) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(fmt::format("{}", m.status));
        });
        std::move(updates_rx).attach(context_, [this](TransientUpdateMessage m) {
            {
                std::lock_guard lock(mutex_);
                updates_.push_back(fmt::format("{}", m.update));
            }
            if (on_update_) on_update_(m);
        });
        // Counted, not run: actions touch widgets, and link tests have no GTK.
        std::move(action_rx).attach(context_, [this](UiAction) {
            std::lock_guard lock(mutex_);
            ++actions_;
        });
        handle_.emplace(IpcHandle{status_tx, updates_tx, action_tx, command_tx});
        receiver_.emplace(std::move(command_rx));
    }

    ~Link() {
        release_loop();
        main_->stop();
        if (thread_.joinable()) thread_.join();
        // The channels go before the context that serves them; destroying the context then
        // destroys the loop's frame, which drops the client while the workers still run.
        handle_.reset();
        receiver_.reset();
        main_.reset();
        workers_.stop();
        workers_.join();
        g_main_context_unref(context_);
    }

    void start() {
        asio::co_spawn(
            *main_,
            ipc_loop(*handle_, std::move(*receiver_), set_ipc_error, workers_.get_executor()),
            asio::detached);
        thread_ = std::thread([this] { main_->run(); });
    }

    // Keeps the loop's thread busy until release_loop(): whatever the client's tasks and the
    // senders do meanwhile is all waiting for the loop when it goes on.
    void hold_loop() {
        std::promise<void> entered;
        auto inside = entered.get_future();
        hold_.emplace();
        asio::post(*main_, [&entered, released = hold_->get_future()] {
            entered.set_value();
            released.wait();
        });
        inside.wait();
    }
    void release_loop() {
        if (!hold_) return;
        hold_->set_value();
        hold_.reset();
    }

    const IpcHandle& handle() const { return *handle_; }
    GMainContext* context() const { return context_; }
    // Runs f on each update the GTK side receives, where that side would act on it. Set it
    // before start().
    void on_update(std::function<void(const TransientUpdateMessage&)> f) {
        on_update_ = std::move(f);
    }
    bool wait(const std::function<bool()>& pred,
              std::chrono::milliseconds t = test_support::answer_bound) {
        return wait_until(pred, t, context_);
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> updates() {
        std::lock_guard lock(mutex_);
        return updates_;
    }

  private:
    std::optional<asio::io_context> main_{std::in_place};
    asio::thread_pool workers_{2};
    std::thread thread_;
    GMainContext* context_ = nullptr;
    std::optional<IpcHandle> handle_;
    std::optional<CommandReceiver<GuiCommandMessage>> receiver_;
    std::optional<std::promise<void>> hold_;
    std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> updates_;
    std::function<void(const TransientUpdateMessage&)> on_update_;
    int actions_ = 0;
};

}  // namespace skiv::gui::testing
