// The link against the daemon simulator over real sockets: reconnecting, the first requests, the
// reply cache and the command chains that stay inside the link.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "command_results.hpp"
#include "gtk_thread.hpp"
#include "link_fixture.hpp"
#include "log_files/capture.hpp"

namespace skiv::gui {
namespace {

using namespace testing;

std::vector<std::string> lines_with(const skiv::log::CaptureSink& sink,
                                    std::vector<std::string> needles) {
    std::vector<std::string> out;
    for (const auto& line : sink.lines())
        for (const auto& n : needles)
            if (line.find(n) != std::string::npos) out.push_back(n);
    return out;
}

// A daemon of the test's own on <dir>/skiv_service: one connection at a time, plain socket calls,
// each wait bounded. Unlike the simulator it can half-close a connection and read on, and it
// answers a request only when the test does.
class PlainDaemon {
  public:
    explicit PlainDaemon(const fs::path& dir) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        (dir / "skiv_service").string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~PlainDaemon() {
        drop();
        close(listener_);
    }

    bool accept() {
        drop();
        if (!readable(listener_)) return false;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    void send(const std::string& payload) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(payload.size() >> (8 * i));
        bytes += payload;
        EXPECT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void half_close() { shutdown(conn_, SHUT_WR); }
    // The next request's JSON; nothing at the end of the stream, or when nothing came for a
    // time that only a fault reaches (then timed_out() says so).
    std::optional<std::string> read() {
        char head[8];
        if (!read_exact(head, 8)) return std::nullopt;
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(head[i]);
        std::string out(n, '\0');
        if (!read_exact(out.data(), n)) return std::nullopt;
        return out;
    }
    bool timed_out() const { return timed_out_; }

  private:
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(test_support::answer_bound.count())) == 1) return true;
        timed_out_ = true;
        return false;
    }
    bool read_exact(char* out, std::size_t n) {
        while (n > 0) {
            if (!readable(conn_)) return false;
            const auto k = ::read(conn_, out, n);
            if (k <= 0) return false;
            out += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    void drop() {
        if (conn_ >= 0) close(std::exchange(conn_, -1));
    }

    int listener_ = -1;
    int conn_ = -1;
    bool timed_out_ = false;
};

// Runs the GTK side's context on a thread of its own, so that updates are acted on as they come.
class Pump {
  public:
    explicit Pump(GMainContext* context) : context_(context) {}
    ~Pump() {
        running_ = false;
        g_main_context_wakeup(context_);
        thread_.join();
    }

  private:
    GMainContext* context_;
    std::atomic<bool> running_{true};
    std::thread thread_{[this] {
        while (running_) g_main_context_iteration(context_, TRUE);
    }};
};

class IpcLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ipc_cache().with([](IpcCacheData& c) { c = {}; });
        dir_ = make_temp_dir();
    }
    void TearDown() override { fs::remove_all(dir_); }

    skiv::log::CaptureSink sink_;
    fs::path dir_;
};

TEST_F(IpcLoopTest, RetriesEverySecondUntilTheDaemonAppearsThenSendsTheFirstRequestsInOrder) {
    Link link(dir_);
    main_window::queue_first_requests(link.handle());
    link.start();

    ASSERT_TRUE(link.wait([&] { return sink_.count("IPC error - sleeping and re-trying") >= 2; }));
    EXPECT_TRUE(IPC_ERROR.load());
    EXPECT_EQ(
        sink_.count("ERROR skiv_taskbar::ipc: IPC error - sleeping and re-trying err=Os { code: 2, "
                    "kind: NotFound, message: \"No such file or directory\" }"),
        sink_.count("IPC error - sleeping and re-trying"));

    Simulator sim(dir_, {"--organization", "Example Team", "--support-url",
                         "support.example.com/help", "--virtual-network", "Office"});
    sim.start();
    // The last link of the refresh chain has been answered and cached.
    ASSERT_TRUE(link.wait([&] {
        return ipc_cache().with([](IpcCacheData& c) { return c.virtual_networks.has_value(); });
    }));
    const auto requests = sim.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], "get_app_settings");
    EXPECT_EQ(requests[1], "get_daemon_status");
    EXPECT_FALSE(IPC_ERROR.load());

    // The refresh chain behind the first settings reply.
    EXPECT_EQ(
        lines_with(
            sink_,
            {"INFO skiv_taskbar::ipc: GetAppSettings", "INFO skiv_taskbar::ipc: GetDaemonStatus",
             "INFO skiv_taskbar::ipc: GetOrganization", "INFO skiv_taskbar::ipc: GetSupportUrl",
             "INFO skiv_taskbar::ipc: GetVirtualNetworks"}),
        (std::vector<std::string>{
            "INFO skiv_taskbar::ipc: GetAppSettings", "INFO skiv_taskbar::ipc: GetDaemonStatus",
            "INFO skiv_taskbar::ipc: GetOrganization", "INFO skiv_taskbar::ipc: GetSupportUrl",
            "INFO skiv_taskbar::ipc: GetVirtualNetworks"}));
    EXPECT_EQ(sink_.count("Connected to ipc socket"), 1u);
    EXPECT_EQ(sink_.count("INFO skiv_taskbar::ipc:  operation_mode="), 1u);
    EXPECT_EQ(sink_.count("INFO skiv_taskbar::ipc:  organization_locked=false"), 1u);
    EXPECT_EQ(sink_.count("Fixed support_url \"https://support.example.com/help\""), 1u);
    ipc_cache().with([](IpcCacheData& c) {
        EXPECT_EQ(c.organization, "Example Team");
        EXPECT_EQ(c.support_url, "https://support.example.com/help");
        ASSERT_TRUE(c.virtual_networks.has_value());
        EXPECT_TRUE(c.operation_mode.has_value());
    });
    EXPECT_TRUE(link.wait([&] { return !link.statuses().empty(); }));
    EXPECT_GE(sink_.count("Received status"), 1u);
}

TEST_F(IpcLoopTest, ACleanEndReconnectsAtOnceAndAReadErrorAfterAPause) {
    Simulator sim(dir_);
    sim.start();
    Link link(dir_);
    link.start();
    ASSERT_TRUE(link.wait([&] { return sink_.count("Initialized IPC Client") == 1; }));

    ASSERT_EQ(sim.control("close"), "ok");
    ASSERT_TRUE(link.wait([&] { return sink_.count("Initialized IPC Client") == 2; }));
    EXPECT_EQ(lines_with(sink_, {"IPC tasks shutting down", "Dropping IPC Client",
                                 "IPC client is shut down"}),
              (std::vector<std::string>{"IPC tasks shutting down", "Dropping IPC Client",
                                        "IPC client is shut down"}));
    EXPECT_EQ(sink_.count("IPC error - sleeping and re-trying"), 0u);
    EXPECT_FALSE(IPC_ERROR.load());

    // A frame longer than the reader takes is a read error: one IpcError update reaches the GTK
    // side, the loop is told once and reconnects after its pause.
    ASSERT_EQ(sim.control("oversized"), "ok");
    ASSERT_TRUE(link.wait([&] { return sink_.count("Initialized IPC Client") == 3; }));
    EXPECT_EQ(sink_.count("Received too big ipc message"), 1u);
    EXPECT_EQ(sink_.count("IPC error - sleeping and re-trying"), 1u);
    EXPECT_EQ(link.updates(), std::vector<std::string>{"IpcError"});
    // Lowered once the new connection's callbacks stand.
    EXPECT_TRUE(link.wait([] { return !IPC_ERROR.load(); }));
}

// Commands given while the daemon is away, after a connection was lost either way, go out once
// each and in their order as soon as it is back.
TEST_F(IpcLoopTest, CommandsGivenDuringAnOutageGoOutOnceInOrderWhenTheDaemonIsBack) {
    for (const std::string loss : {"close", "oversized"}) {
        SCOPED_TRACE(loss);
        const fs::path dir = make_temp_dir();
        {
            Simulator sim(dir, {"--organization", "Example Team", "--connected"});
            sim.start();
            Link link(dir);
            const auto connected = sink_.count("Initialized IPC Client");
            link.start();
            ASSERT_TRUE(
                link.wait([&] { return sink_.count("Initialized IPC Client") == connected + 1; }));

            ASSERT_EQ(sim.control("stop-listening"), "ok");
            ASSERT_EQ(sim.control(loss), "ok");
            ASSERT_TRUE(link.wait([] { return IPC_ERROR.load(); }));
            std::atomic<int> replies{0};
            send_set_mode(link.handle(), settings::ServiceMode::DnsOverHttps,
                          [&](ipc::IpcStatus, IpcHandle) { ++replies; });
            send_disconnect(link.handle(), [&](ipc::IpcStatus, IpcHandle) { ++replies; });
            // Still away after another attempt or two.
            const auto failures = sink_.count("IPC error - sleeping and re-trying");
            ASSERT_TRUE(link.wait(
                [&] { return sink_.count("IPC error - sleeping and re-trying") > failures; }));

            ASSERT_EQ(sim.control("start-listening"), "ok");
            ASSERT_TRUE(link.wait([&] { return replies == 2; }));
            const auto requests = sim.requests();
            EXPECT_EQ(std::count(requests.begin(), requests.end(), "set_mode"), 1);
            EXPECT_EQ(std::count(requests.begin(), requests.end(), "set_always_on"), 1);
            ASSERT_GE(requests.size(), 2u);
            EXPECT_EQ(requests[requests.size() - 2], "set_mode");
            EXPECT_EQ(requests.back(), "set_always_on");
            EXPECT_EQ(sim.control("state").find("\"always_on\":true"), std::string::npos);
        }
        fs::remove_all(dir);
    }
}

// The daemon closes the connection while commands wait for the loop. The ending client must take
// none of them: the pass ends as a clean close and each command goes out once, in its order, on
// the next connection. Holding the loop while the client ends puts the commands exactly where a
// busy loop would meet them.
TEST_F(IpcLoopTest, CommandsQueuedAsTheDaemonClosesGoOutOnceInOrderOnTheNextConnection) {
    Simulator sim(dir_, {"--organization", "Example Team"});
    sim.start();
    Link link(dir_);
    link.start();
    std::atomic<int> replies{0};
    int queued = 0;
    auto queue_one = [&] {
        send_set_virtual_network(link.handle(), fmt::format("net-{}", queued++),
                                 [&](ipc::IpcStatus, IpcHandle) { ++replies; });
    };

    for (std::size_t cycle = 1; cycle <= 12; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(link.wait([&] { return sink_.count("Initialized IPC Client") == cycle; }));
        queue_one();  // on the live connection
        ASSERT_TRUE(link.wait([&] { return replies == queued; }));

        link.hold_loop();
        queue_one();
        ASSERT_EQ(sim.control("close"), "ok");
        ASSERT_TRUE(link.wait([&] { return sink_.count("IPC tasks shutting down") == cycle; }));
        queue_one();
        queue_one();
        link.release_loop();
        ASSERT_TRUE(link.wait([&] { return replies == queued; }));
    }

    std::vector<std::string> expected;
    for (int i = 0; i < queued; ++i) expected.push_back(fmt::format("\"net-{}\"", i));
    EXPECT_EQ(sim.payloads("set_virtual_network"), expected);
    EXPECT_EQ(sink_.count("Failed to send message"), 0u);
    EXPECT_EQ(sink_.count("IPC error - sleeping and re-trying"), 0u);
    EXPECT_TRUE(link.updates().empty());
}

// Each connection: a few pushes that make the GUI queue a command each, then the daemon
// half-closes, at once or once the first command has come, and reads on. A request that the
// ending connection never wrote goes out on the next one: every command reaches the daemon once,
// in the order it was queued, and the last connection's replies reach their callbacks.
TEST_F(IpcLoopTest, EveryCommandReachesTheDaemonOnceInOrderThroughHalfClosesAfterPushes) {
    constexpr int cycles = 400;
    PlainDaemon daemon(dir_);
    std::atomic<int> queued{0};
    std::atomic<int> replies{0};
    Link link(dir_);
    link.on_update([&](const TransientUpdateMessage& m) {
        if (m.update.kind() != ipc::TransientUpdate::Kind::SettingsUpdated) return;
        send_set_virtual_network(m.handle, fmt::format("net-{}", queued++),
                                 [&](ipc::IpcStatus, IpcHandle) { ++replies; });
    });
    link.start();
    Pump pump(link.context());

    static const std::regex form(R"re(\{"id":"([0-9a-f-]{36})","request":(.*)\})re");
    std::vector<std::string> received;
    std::string id;
    auto record = [&](const std::string& json) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(json, m, form)) << json;
        id = m[1];
        received.push_back(m[2]);
    };
    int pushed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_TRUE(daemon.accept()) << cycle;
        // Pushes count once the pass has set its forwarders (each pass logs this line once when
        // it sets them and once when it drops the client).
        ASSERT_TRUE(wait_until(
            [&] { return sink_.count("Setting status callback") >= 2u * cycle + 1; }, 30s));
        const int pushes = 1 + cycle % 4;
        for (int i = 0; i < pushes; ++i)
            daemon.send(R"({"id":null,"response":{"transient_update":"SettingsUpdated"}})");
        pushed += pushes;
        if (cycle % 2 == 1) {
            auto first = daemon.read();
            ASSERT_TRUE(first) << cycle;
            record(*first);
        }
        daemon.half_close();
        while (auto request = daemon.read()) record(*request);
        ASSERT_FALSE(daemon.timed_out()) << cycle;
    }

    // A daemon that answers: every command queued so far must come now.
    ASSERT_TRUE(daemon.accept());
    ASSERT_TRUE(wait_until([&] { return queued == pushed; }, 30s));
    int answered = 0;
    while (received.size() < static_cast<std::size_t>(pushed)) {
        auto request = daemon.read();
        if (!request) break;
        record(*request);
        daemon.send(R"({"id":")" + id + R"(","response":{"ipc_status":"success"}})");
        ++answered;
    }
    std::vector<std::string> expected;
    for (int i = 0; i < pushed; ++i)
        expected.push_back(fmt::format(R"({{"set_virtual_network":"net-{}"}})", i));
    std::size_t lost = 0;
    for (const auto& e : expected)
        lost += std::find(received.begin(), received.end(), e) == received.end();
    EXPECT_EQ(lost, 0u) << "of " << expected.size() << " requests never reached the daemon";
    EXPECT_TRUE(received == expected) << "requests repeated or out of order";
    EXPECT_TRUE(wait_until([&] { return replies == answered; }, 30s));
    EXPECT_EQ(sink_.count("Failed to send message"), 0u);
}

// With a slow daemon the switch is turned on and off again before the registration is answered:
// the connect that the registration's result queues must not undo the later turn.
TEST_F(IpcLoopTest, AStaleStepOfTheSwitchChainIsDropped) {
    Simulator sim(dir_, {"--organization", "Example Team", "--delay", "300"});
    sim.start();
    Link link(dir_);
    const StatusCallback on_register = [](ipc::IpcStatus status, IpcHandle h) {
        if (ipc::ipc_status_eq(status, ipc::IpcStatus(ipc::IpcStatus::Kind::Success)) ||
            status.kind() == ipc::IpcStatus::Kind::RegistrationExists)
            send_connect(h, [](ipc::IpcStatus, IpcHandle) {});
    };
    auto always_on = [&] {
        return sim.control("state").find("\"always_on\":true") != std::string::npos;
    };

    // Both turns are queued before the link runs: however long this thread is held up between
    // them, the registration can't be answered before the turn off.
    send_new_registration(link.handle(), on_register);
    send_disconnect(link.handle(), [](ipc::IpcStatus, IpcHandle) {});
    link.start();
    ASSERT_TRUE(link.wait([&] { return sink_.count("Dropping SetAlwaysOn(true)") == 1; }));
    EXPECT_EQ(sim.requests(), (std::vector<std::string>{"new_registration", "set_always_on"}));
    EXPECT_FALSE(always_on());

    // A later turn on is a chain of its own and connects.
    send_new_registration(link.handle(), on_register);
    ASSERT_TRUE(link.wait(always_on));
    EXPECT_EQ(sink_.count("Dropping SetAlwaysOn(true)"), 1u);
}

// The switch is turned on twice (a status push may set it back in between), or on, off and on
// again, before the daemon answers; the first registration succeeds and the last one fails.
// The user's latest choice is on, so the first chain's connect must still go out.
TEST_F(IpcLoopTest, AnEarlierChainStillConnectsWhileTheLatestChoiceIsOn) {
    static const std::regex form(R"re(\{"id":"([0-9a-f-]{36})","request":(.*)\})re");
    for (const bool off_between : {false, true}) {
        SCOPED_TRACE(off_between ? "on, off, on" : "on, on");
        const fs::path dir = make_temp_dir();
        {
            // A daemon of the test's own answers only once every turn has reached it: however
            // long a loaded machine stretches the steps of each turn, no answer comes between
            // them.
            PlainDaemon daemon(dir);
            Link link(dir);
            link.start();
            ASSERT_TRUE(daemon.accept());
            struct Request {
                std::string id, body;
            };
            auto next = [&] {
                const auto json = daemon.read();
                std::smatch m;
                if (!json || !std::regex_match(*json, m, form)) return Request{};
                return Request{m[1], m[2]};
            };
            auto answer = [&](const Request& r, const std::string& status) {
                daemon.send(R"({"id":")" + r.id + R"(","response":{"ipc_status":)" + status + "}}");
            };

            send_new_registration(link.handle(), on_register_result);
            const Request first = next();
            ASSERT_EQ(first.body, R"("new_registration")");
            Request off;
            if (off_between) {
                send_disconnect(link.handle(), on_disconnect_result);
                off = next();
                ASSERT_EQ(off.body, R"({"set_always_on":false})");
            }
            send_new_registration(link.handle(), on_register_result);
            const Request last = next();
            ASSERT_EQ(last.body, R"("new_registration")");

            answer(first, R"("success")");
            if (off_between) answer(off, R"("success")");
            // Only the last registration fails.
            answer(last, R"({"api_error":{"code":503,"message":null}})");

            // The first chain's connect, and the status that the failed registration asks for
            // instead.
            std::vector<std::string> then;
            while (then.size() < 2 && !daemon.timed_out()) then.push_back(next().body);
            std::sort(then.begin(), then.end());
            EXPECT_EQ(then, (std::vector<std::string>{R"("get_daemon_status")",
                                                      R"({"set_always_on":true})"}));
            EXPECT_EQ(sink_.count("Dropping SetAlwaysOn(true)"), 0u);
        }
        fs::remove_all(dir);
    }
}

TEST_F(IpcLoopTest, RegistrationThenConnectStaysInsideTheLink) {
    Simulator sim(dir_);
    sim.start();
    Link link(dir_);
    link.start();
    std::atomic<int> connects{0};
    send_new_registration(link.handle(), [&](ipc::IpcStatus status, IpcHandle h) {
        if (ipc::ipc_status_eq(status, ipc::IpcStatus(ipc::IpcStatus::Kind::Success)))
            send_connect(h, [&](ipc::IpcStatus, IpcHandle) { ++connects; });
    });
    ASSERT_TRUE(link.wait([&] { return connects == 1; }));
    ASSERT_TRUE(link.wait([&] {
        auto s = link.statuses();
        return !s.empty() && s.back() == "Connected";
    }));
    const auto requests = sim.requests();
    EXPECT_EQ(requests, (std::vector<std::string>{"new_registration", "set_always_on"}));
    EXPECT_EQ(sink_.count("INFO skiv_taskbar::ipc:  status=Success fn_name=\"NewRegistration\""),
              1u);
}

TEST_F(IpcLoopTest, FailedRequestsClearWhatTheyCache) {
    Simulator sim(dir_, {"--organization", "Example Team", "--organization-locked"});
    sim.start();
    Link link(dir_);
    link.start();
    request_app_settings(link.handle());
    ASSERT_TRUE(link.wait([&] { return sink_.count("support_url url=") == 1; }));
    ipc_cache().with([](IpcCacheData& c) {
        EXPECT_EQ(c.organization, "Example Team");
        EXPECT_TRUE(c.organization_locked);
        EXPECT_TRUE(c.operation_mode.has_value());
    });

    ASSERT_EQ(sim.control(R"(reply-next "not_authorized")"), "ok");
    std::atomic<bool> done{false};
    send_get_organization(link.handle(), [&](ipc::IpcStatus, std::string text, IpcHandle) {
        EXPECT_EQ(text, "");
        done = true;
    });
    ASSERT_TRUE(link.wait([&] { return done.load(); }));
    ipc_cache().with([](IpcCacheData& c) { EXPECT_EQ(c.organization, ""); });

    ASSERT_EQ(sim.control(R"(reply-next "not_authorized")"), "ok");
    done = false;
    send_get_app_settings(link.handle(), [&](ipc::IpcStatus, settings::GlobalConfiguration,
                                             IpcHandle) { done = true; });
    ASSERT_TRUE(link.wait([&] { return done.load(); }));
    // Only the mode is cleared; the flags keep their values.
    ipc_cache().with([](IpcCacheData& c) {
        EXPECT_FALSE(c.operation_mode.has_value());
        EXPECT_TRUE(c.organization_locked);
    });
}

}  // namespace
}  // namespace skiv::gui
