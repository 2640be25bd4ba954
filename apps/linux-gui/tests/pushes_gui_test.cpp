// The daemon's pushes on the GTK thread: main window texts and switch, the REGISTERED flag, the
// chains a push starts, the re-authentication window, and tray clicks.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <tuple>

#include "auth_window.hpp"
#include "daemon_pushes.hpp"
#include "desktop.hpp"
#include "gtk_test_env.hpp"
#include "gui_link_fake.hpp"
#include "ipc.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "reauth_window.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

using primitives::DaemonStatus;
using primitives::DisconnectReason;
using primitives::UnableReason;
using settings::ServiceMode;
using Update = ipc::TransientUpdate::Kind;

constexpr const char* not_protected = "Your Internet is <span weight='400'>not protected</span>";

// A nullopt text in the view leaves that label as it was. Connected has no texts of its own here
// because they come only after the settings read, and RegistrationMissing keeps the previous
// texts. The Connecting case has no switch value.
TEST(DaemonStatusView, TextsAndSwitchByStatus) {
    const UnableReason host(in_kind<UnableReason::Kind::ConnectivityCheckFailed>,
                            primitives::ConnectivityCheckFailure::HostUnreachable);
    const UnableReason disk(in_kind<UnableReason::Kind::InsufficientSystemResource>,
                            primitives::SystemResourceKind::Disk);
    const std::tuple<DaemonStatus, StatusView> cases[] = {
        {DisconnectReason(DisconnectReason::Kind::Paused), {"Paused", not_protected, false}},
        {DisconnectReason(DisconnectReason::Kind::EmergencyDisconnect),
         {"Disconnected", "Admin directed disconnect", false}},
        {DisconnectReason(DisconnectReason::Kind::Manual), {"Disconnected", not_protected, false}},
        {primitives::ConnectingStage(primitives::ConnectingStage::Kind::CheckingNetwork),
         {"Connecting...", "Securing your connection..", std::nullopt}},
        {DaemonStatus::Kind::Connected, {std::nullopt, std::nullopt, true}},
        {UnableReason(UnableReason::Kind::RegistrationMissing),
         {std::nullopt, std::nullopt, false}},
        {UnableReason(UnableReason::Kind::NoNetwork),
         {"Unable to connect", "The network is not available", false}},
        {host, {"Unable to connect", "Failed to reach host", false}},
        {disk, {"Unable to connect", "Insufficient Disk Space", false}},
    };
    for (const auto& [status, want] : cases) {
        const auto got = daemon_status_view(status);
        EXPECT_EQ(got.status, want.status) << primitives::daemon_status_debug(status);
        EXPECT_EQ(got.description, want.description) << primitives::daemon_status_debug(status);
        EXPECT_EQ(got.switch_on, want.switch_on) << primitives::daemon_status_debug(status);
    }
}

// Each test builds a fresh Desktop, fake link, tray icon and log capture in the order the members
// are declared. REGISTERED and ipc_cache() live outside the fixture, so TearDown resets them.
class PushesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link.attach_ui_actions();
        cache_mode(std::nullopt);
    }
    void TearDown() override {
        set_flag(REGISTERED, false);
        ipc_cache().with([](IpcCacheData& c) { c = IpcCacheData{}; });
    }
    static void cache_mode(std::optional<ServiceMode> mode) {
        ipc_cache().with([&](IpcCacheData& c) {
            // Wraps the ServiceMode in an OperationMode, or clears the cached mode when none is
            // given.
            c.operation_mode = mode ? std::optional(settings::OperationMode(*mode)) : std::nullopt;
        });
    }
    void status(DaemonStatus s) {
        on_daemon_status(desktop, icon, DaemonStatusMessage{std::move(s), link.handle()});
        // Runs the GTK work the handler queued, so the checks see the labels and the switch after
        // it.
        gtk_test::pump();
    }
    void update(ipc::TransientUpdate u) {
        on_transient_update(desktop, icon, TransientUpdateMessage{std::move(u), link.handle()});
        gtk_test::pump();
    }
    std::string status_text() { return desktop.main_window().main_status.get_label(); }
    std::string description() { return desktop.main_window().main_description.get_label(); }
    bool switch_on() { return desktop.main_window().main_switch.get_active(); }

    Desktop desktop{gtk_test::gtk_application()};
    gtk_test::FakeLink link;
    // The runner given to the icon drops every function handed to it.
    TaskbarIcon icon = taskbar_icon_new(tray_channel().first, [](std::function<void()>) {});
    skiv::log::CaptureSink log;
};

TEST_F(PushesTest, DisconnectedPausedSetsTextsWithThePointAndSwitchOff) {
    status(DaemonStatus::Kind::Connected);
    ASSERT_TRUE(switch_on());
    status(DisconnectReason(DisconnectReason::Kind::Paused));
    EXPECT_EQ(status_text(), "Paused");
    EXPECT_EQ(description(), std::string(not_protected) + ".");
    EXPECT_FALSE(switch_on());
    // Paused turns the switch off without leaving switch updates suppressed, and the callback logs
    // the status once.
    EXPECT_FALSE(desktop.state().switch_update_suppressed);
    EXPECT_EQ(
        log.count(
            "INFO skiv_taskbar::main_window: DaemonStatus callback status=Disconnected(Paused)"),
        1u);
}

TEST_F(PushesTest, RegistrationMissingTurnsSwitchOffAndKeepsTexts) {
    status(UnableReason(UnableReason::Kind::NoNetwork));
    status(DaemonStatus::Kind::Connected);
    // Connected sends a settings read. Taking it off the link here keeps it from being mistaken
    // for a later command.
    link.next();  // the settings read of Connected
    status(UnableReason(UnableReason::Kind::RegistrationMissing));
    // RegistrationMissing only turns the switch off; the NoNetwork texts stay, each with its
    // period.
    EXPECT_EQ(status_text(), "Unable to connect");
    EXPECT_EQ(description(), "The network is not available.");
    EXPECT_FALSE(switch_on());
}

TEST_F(PushesTest, ConnectedSetsItsTextsOnlyForTheFourModesAfterTheSettingsRead) {
    status(DisconnectReason(DisconnectReason::Kind::Manual));
    cache_mode(ServiceMode::DnsOverTls);
    status(DaemonStatus::Kind::Connected);
    EXPECT_TRUE(switch_on());
    // Under DnsOverTls the push turns the switch on but does not set REGISTERED. After the reply,
    // the status text stays "Disconnected" from the Manual push and only the mode is logged.
    EXPECT_FALSE(flag(REGISTERED));
    auto read = link.expect<command::GetAppSettings>();
    link.reply(read, ipc::IpcStatus::Kind::Success, settings::GlobalConfiguration{});
    gtk_test::pump();
    EXPECT_EQ(status_text(), "Disconnected");
    EXPECT_EQ(log.count("INFO skiv_taskbar::main_window: Connected, operation_mode DnsOverTls"),
              1u);

    cache_mode(ServiceMode::DnsOverHttps);
    status(DaemonStatus::Kind::Connected);
    // Under DnsOverHttps, REGISTERED is set by the push itself, before the settings reply arrives.
    EXPECT_TRUE(flag(REGISTERED));
    read = link.expect<command::GetAppSettings>();
    link.reply(read, ipc::IpcStatus::Kind::Success, settings::GlobalConfiguration{});
    gtk_test::pump();
    EXPECT_EQ(status_text(), "Connected");
    // The texts change only once the GetAppSettings reply has been handled and pumped.
    EXPECT_EQ(description(), dns_protected_faster_markup() + ".");

    cache_mode(std::nullopt);
    status(DaemonStatus::Kind::Connected);
    read = link.expect<command::GetAppSettings>();
    link.reply(read, ipc::IpcStatus::Kind::Success, settings::GlobalConfiguration{});
    // With no cached mode, the chain logs this error and sets no texts.
    EXPECT_EQ(log.count("ERROR skiv_taskbar::main_window: operation_mode() == None"), 1u);
}

// The daemon repeats its status; each label is set only when its text changes, since setting
// the same text again still lays the label out again.
TEST_F(PushesTest, RepeatedStatusLeavesTheLabelsAlone) {
    auto& main = desktop.main_window();
    int label_sets = 0;
    // Every change of either label's text bumps the counter, so a repeated status that leaves the
    // labels alone counts 0.
    main.main_status.property_label().signal_changed().connect([&] { ++label_sets; });
    main.main_description.property_label().signal_changed().connect([&] { ++label_sets; });
    cache_mode(ServiceMode::DnsOverHttps);
    const auto connected_chain = [&] {
        status(DaemonStatus::Kind::Connected);
        auto read = link.expect<command::GetAppSettings>();
        link.reply(read, ipc::IpcStatus::Kind::Success, settings::GlobalConfiguration{});
        gtk_test::pump();
    };
    const DaemonStatus paused = DisconnectReason(DisconnectReason::Kind::Paused);
    const DaemonStatus manual = DisconnectReason(DisconnectReason::Kind::Manual);
    const DaemonStatus connecting =
        primitives::ConnectingStage(primitives::ConnectingStage::Kind::CheckingNetwork);
    // Each step gives the action, the number of label changes it should cause and the status text
    // afterwards. For example, the first Paused changes both labels (2), the repeat changes none
    // (0), and Manual changes only the status because its description is the same (1).
    const std::tuple<std::function<void()>, int, const char*> steps[] = {
        {[&] { status(paused); }, 2, "Paused"},
        {[&] { status(paused); }, 0, "Paused"},
        {[&] { status(manual); }, 1, "Disconnected"},  // same description
        {[&] { status(connecting); }, 2, "Connecting..."},
        {[&] { status(connecting); }, 0, "Connecting..."},
        {connected_chain, 2, "Connected"},
        {connected_chain, 0, "Connected"},
        {[&] { update(Update::RotatingKey); }, 2, "Connecting..."},
        {[&] { update(Update::RotatingKey); }, 0, "Connecting..."},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& [step, sets, text] = steps[i];
        // Reset per step, so each count covers only that step's push and pump.
        label_sets = 0;
        step();
        EXPECT_EQ(label_sets, sets) << "step " << i;
        EXPECT_EQ(status_text(), text) << "step " << i;
    }
    // The view gives "Securing your connection.." with two dots; the appended period makes three.
    EXPECT_EQ(description(), "Securing your connection...");
}

TEST_F(PushesTest, UpdatesSetTextsAndAskForSettings) {
    update(Update::RegistrationInProgress);
    EXPECT_EQ(status_text(), "Registering...");
    // An empty description gets no period appended.
    EXPECT_EQ(description(), "");
    update(Update::CaptivePortalDetected);
    EXPECT_EQ(status_text(), "Captive portal detected");
    EXPECT_EQ(description(), "Please log into captive portal.");
    update(Update::ConnectionAttemptTimedOut);
    EXPECT_EQ(status_text(), "Connection attempt timedOut");
    // Each of these two updates sends a GetAppSettings, and each is taken off the link in turn.
    for (const auto kind : {Update::ConfigurationUpdated, Update::SettingsUpdated}) {
        update(kind);
        link.expect<command::GetAppSettings>();
    }
    update(Update::IpcError);
    update(Update::SessionChange);
    // IpcError and SessionChange send no command; they are only logged.
    EXPECT_FALSE(link.next().has_value());
    EXPECT_EQ(log.count("ERROR skiv_taskbar::main_window: TransientUpdate::IpcError"), 1u);
    EXPECT_EQ(log.count("INFO skiv_taskbar::main_window: Session changed"), 1u);
}

TEST_F(PushesTest, ClientNotificationIsOnlyLogged) {
    update(
        ipc::TransientUpdate::client_notification({"Title \"x\"", "Body", "https://s.example/"}));
    EXPECT_EQ(
        log.count("INFO skiv_taskbar::main_window: Received a notification to display. "
                  "title=\"Title \\\"x\\\"\" msg=\"Body\" support_url=\"https://s.example/\""),
        1u);
    EXPECT_FALSE(link.next().has_value());
}

TEST_F(PushesTest, ReauthUpdateShowsTheReauthWindow) {
    update(Update::TrelkReauth);
    // The update marks re-authentication as required and shows that window.
    EXPECT_TRUE(desktop.state().reauth_required);
    EXPECT_TRUE(desktop.reauth_window().get_visible());
}

TEST_F(PushesTest, MdmOrganizationShowsTheLoginWindowOnlyWhenNoneWasCached) {
    ipc_cache().with([](IpcCacheData& c) { c.organization = "acme"; });
    // With an organization already cached, the update only logs it and sends nothing.
    update(Update::MdmConfigurationUpdated);
    EXPECT_FALSE(link.next().has_value());
    EXPECT_EQ(
        log.count(
            "INFO skiv_taskbar::main_window: MdmConfigurationUpdated: organization '\"acme\"'"),
        1u);

    cache_mode(ServiceMode::DnsOverHttps);
    ipc_cache().with([](IpcCacheData& c) { c.organization.clear(); });
    update(Update::MdmConfigurationUpdated);
    // With no cached organization, the update sets REGISTERED and asks for the organization.
    EXPECT_TRUE(flag(REGISTERED));
    auto ask = link.expect<command::GetOrganization>();
    ipc_cache().with(
        [](IpcCacheData& c) { c.organization = "acme"; });  // as the reply handler does
    link.reply(ask, ipc::IpcStatus::Kind::Success, "acme");
    // The reply clears REGISTERED at once, before pumping; the window switch waits for the pump.
    EXPECT_FALSE(flag(REGISTERED));
    gtk_test::pump();
    EXPECT_TRUE(desktop.auth_window().get_visible());
    EXPECT_FALSE(desktop.main_window().get_visible());
}

TEST_F(PushesTest, EveryTrayClickRunsTheChooser) {
    auto [tx, rx] = tray_channel();
    // The tray receiver is attached to the default main context, so the pump delivers its
    // messages.
    const guint source =
        std::move(rx).attach(nullptr, [this](std::uint8_t m) { on_tray_message(desktop, m); });
    // Three clicks should run the chooser three times, shown by three "show" log lines.
    for (int i = 0; i < 3; ++i) tx.send(1);
    gtk_test::pump();
    // The source's callback captures this, so the source is destroyed before the fixture can go.
    g_source_destroy(g_main_context_find_source_by_id(nullptr, source));
    EXPECT_TRUE(desktop.auth_window().get_visible());
    EXPECT_EQ(log.count("skiv_taskbar::auth_window: show"), 3u);
}

}  // namespace
}  // namespace skiv::gui
