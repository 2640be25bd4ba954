// The link against the daemon simulator over real sockets: reconnecting, the first requests, the
// reply cache and the command chains that stay inside the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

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
        ASSERT_TRUE(link.wait([&] { return replies == queued; }, 3s));
    }

    std::vector<std::string> expected;
    for (int i = 0; i < queued; ++i) expected.push_back(fmt::format("\"net-{}\"", i));
    EXPECT_EQ(sim.payloads("set_virtual_network"), expected);
    EXPECT_EQ(sink_.count("Failed to send message"), 0u);
    EXPECT_EQ(sink_.count("IPC error - sleeping and re-trying"), 0u);
    EXPECT_TRUE(link.updates().empty());
}

// With a slow daemon the switch is turned on and off again before the registration is answered:
// the connect that the registration's result queues must not undo the later turn.
TEST_F(IpcLoopTest, AStaleStepOfTheSwitchChainIsDropped) {
    Simulator sim(dir_, {"--organization", "Example Team", "--delay", "300"});
    sim.start();
    Link link(dir_);
    link.start();
    const StatusCallback on_register = [](ipc::IpcStatus status, IpcHandle h) {
        if (ipc::ipc_status_eq(status, ipc::IpcStatus(ipc::IpcStatus::Kind::Success)) ||
            status.kind() == ipc::IpcStatus::Kind::RegistrationExists)
            send_connect(h, [](ipc::IpcStatus, IpcHandle) {});
    };
    auto always_on = [&] {
        return sim.control("state").find("\"always_on\":true") != std::string::npos;
    };

    send_new_registration(link.handle(), on_register);
    send_disconnect(link.handle(), [](ipc::IpcStatus, IpcHandle) {});
    ASSERT_TRUE(link.wait([&] { return sink_.count("Dropping SetAlwaysOn(true)") == 1; }));
    EXPECT_EQ(sim.requests(), (std::vector<std::string>{"new_registration", "set_always_on"}));
    EXPECT_FALSE(always_on());

    // A later turn on is a chain of its own and connects.
    send_new_registration(link.handle(), on_register);
    ASSERT_TRUE(link.wait(always_on));
    EXPECT_EQ(sink_.count("Dropping SetAlwaysOn(true)"), 1u);
}

// The switch is turned on twice (a status push may set it back in between), or on, off and on
// again, before a slow daemon answers; the first registration succeeds and the last one fails.
// The user's latest choice is on, so the first chain's connect must still go out.
TEST_F(IpcLoopTest, AnEarlierChainStillConnectsWhileTheLatestChoiceIsOn) {
    for (const bool off_between : {false, true}) {
        SCOPED_TRACE(off_between ? "on, off, on" : "on, on");
        const fs::path dir = make_temp_dir();
        {
            // Slow enough that every turn is queued before the first registration is answered.
            Simulator sim(dir, {"--organization", "Example Team", "--delay", "1000"});
            sim.start();
            Link link(dir);
            link.start();
            auto received = [&](const std::string& name) {
                return link.wait([&] {
                    const auto r = sim.requests();
                    return std::count(r.begin(), r.end(), name) == 1;
                });
            };
            const auto dispatched = sink_.count("SetAlwaysOn(true)");

            send_new_registration(link.handle(), on_register_result);
            ASSERT_TRUE(received("new_registration"));
            if (off_between) {
                send_disconnect(link.handle(), on_disconnect_result);
                ASSERT_TRUE(received("set_always_on"));
            }
            // Only the last registration fails.
            ASSERT_EQ(sim.control(R"(reply-next {"api_error":{"code":503,"message":null}})"), "ok");
            send_new_registration(link.handle(), on_register_result);

            ASSERT_TRUE(link.wait([&] { return sink_.count("SetAlwaysOn(true)") > dispatched; }));
            EXPECT_EQ(sink_.count("Dropping SetAlwaysOn(true)"), 0u);
            EXPECT_TRUE(link.wait([&] {
                return sim.control("state").find("\"always_on\":true") != std::string::npos;
            }));
            // The failed registration asked for the status instead.
            EXPECT_TRUE(received("get_daemon_status"));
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
