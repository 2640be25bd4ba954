#pragma once
// Test support for the tray's bus tests: a private session bus, child processes with readable
// output (the test watcher), and a GDBus client that pumps its own main context.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "log_files/capture.hpp"
#include "taskbar_icon.hpp"

extern char** environ;

namespace skiv::gui::tray_test {

using namespace std::chrono_literals;

using test_support::answer_bound;

// A child process whose standard output the test reads line by line.
class Child {
  public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        stop();
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }

    // The next line of output, or nothing when none comes in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = answer_bound) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const auto n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A session bus of the test's own; services started after it find it through the environment.
class PrivateBus {
  public:
    PrivateBus() : daemon_({"dbus-daemon", "--session", "--print-address", "--nofork"}) {
        address_ = daemon_.read_line().value_or("");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    const std::string& address() const { return address_; }
    void stop() { daemon_.stop(); }

  private:
    Child daemon_;
    std::string address_;
};

inline std::string watcher_program() {
    return std::string(SKIV_BINARY_DIR) + "/tests/fixtures/tray_test_watcher";
}

// Starts the test watcher and waits until it owns its name.
inline std::unique_ptr<Child> start_watcher(std::vector<std::string> options = {}) {
    options.insert(options.begin(), watcher_program());
    auto watcher = std::make_unique<Child>(std::move(options));
    EXPECT_EQ(watcher->read_line(), "ready");
    return watcher;
}

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A bus client whose signals and channel messages run on a main context the test pumps.
class Client {
  public:
    explicit Client(const std::string& address) : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
    }
    ~Client() {
        if (conn_ != nullptr) {
            for (auto id : subscriptions_) g_dbus_connection_signal_unsubscribe(conn_, id);
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    GMainContext* context() const { return context_; }

    // Calls a method; a D-Bus error comes back as its name in `error`.
    Variant call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params, std::string* error = nullptr) {
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<gint>(answer_bound.count()), nullptr, &e);
        if (e != nullptr) {
            gchar* remote = g_dbus_error_get_remote_error(e);
            if (error != nullptr) *error = remote != nullptr ? remote : e->message;
            ADD_FAILURE_IF(error == nullptr, e->message);
            g_free(remote);
            g_error_free(e);
        }
        return Variant(reply);
    }

    // Properties.GetAll as a name -> value map.
    std::map<std::string, Variant> get_all(const std::string& dest, const char* path,
                                           const char* iface) {
        std::map<std::string, Variant> out;
        auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                          g_variant_new("(s)", iface));
        if (!reply) return out;
        GVariantIter* it = nullptr;
        g_variant_get(reply.get(), "(a{sv})", &it);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(it, "{&sv}", &key, &value)) out.emplace(key, Variant(value));
        g_variant_iter_free(it);
        return out;
    }

    // Counts the signals `member` that `sender` emits.
    const int& count_signals(const std::string& sender, const char* member) {
        int& counter = counters_.emplace_back(0);
        // Signal callbacks run on the context that is the thread's default at subscription.
        g_main_context_push_thread_default(context_);
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            conn_, sender.c_str(), nullptr, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++*static_cast<int*>(data); },
            &counter, nullptr));
        g_main_context_pop_thread_default(context_);
        // The match rule goes to the bus without a reply; a call behind it makes sure it is in
        // place.
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
             nullptr);
        return counter;
    }

    // Runs the context until `done` holds or the time is up.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = answer_bound) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(2ms);
        }
        return true;
    }

  private:
    static void ADD_FAILURE_IF(bool cond, const char* message) {
        if (cond) ADD_FAILURE() << message;
    }

    GMainContext* context_;
    GDBusConnection* conn_ = nullptr;
    std::vector<guint> subscriptions_;
    std::deque<int> counters_;  // stable addresses for the subscriptions
};

// The pixel at (x, y) of a 48x48 ARGB32 pixmap as {a, r, g, b}.
inline std::array<int, 4> pixel_at(const std::vector<std::uint8_t>& argb, int x, int y) {
    const auto i = static_cast<std::size_t>((y * 48 + x) * 4);
    return {argb[i], argb[i + 1], argb[i + 2], argb[i + 3]};
}

// One tray icon on a bus of its own, with a client; the bytes of tray_channel land in
// `received_`. The service thread is joined once the bus is gone.
class TrayFixture : public ::testing::Test {
  protected:
    TrayFixture() {
        auto [tx, rx] = tray_channel();
        std::move(rx).attach(client_->context(),
                             [this](std::uint8_t b) { received_.push_back(b); });
        icon_.emplace(taskbar_icon_new(std::move(tx), [this](std::function<void()> body) {
            thread_ = std::thread([this, body = std::move(body)] {
                tray_tid_.store(::gettid());
                body();
            });
        }));
        EXPECT_TRUE(client_->pump_until([&] { return !tray_bus_name(*icon_).empty(); }));
        name_ = tray_bus_name(*icon_);
    }
    ~TrayFixture() override {
        bus_.stop();
        if (thread_.joinable()) thread_.join();
        // The last sender goes with the icon; the receiver then detaches from the context.
        icon_.reset();
        client_->pump_until([] { return false; }, 20ms);
        client_.reset();
    }

    skiv::log::CaptureSink log_;
    PrivateBus bus_;
    std::unique_ptr<Client> client_ = std::make_unique<Client>(bus_.address());
    std::thread thread_;
    std::atomic<pid_t> tray_tid_{0};
    std::optional<TaskbarIcon> icon_;
    std::string name_;
    std::vector<std::uint8_t> received_;
};

}  // namespace skiv::gui::tray_test
