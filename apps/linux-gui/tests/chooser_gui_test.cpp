// The window chooser: which one window shows for the flags and the cached settings.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "auth_window.hpp"
#include "desktop.hpp"
#include "error_window.hpp"
#include "gtk_test_env.hpp"
#include "ipc.hpp"
#include "ipc_error_window.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "onboarding.hpp"
#include "reauth_window.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

using settings::ServiceMode;

// One bit per window, so a test can compare the whole set of visible windows at once. For example,
// Reauth | Main is 17.
enum Shown : unsigned {
    None = 0,
    Reauth = 1,
    IpcErr = 2,
    Error = 4,
    Onboarding = 8,
    Main = 16,
    Login = 32
};

// ORs together the bit of every visible window. A result with two bits set means two windows are
// showing.
unsigned visible_windows(Desktop& d) {
    unsigned shown = None;
    if (d.reauth_window().get_visible()) shown |= Reauth;
    if (d.ipc_error_window().get_visible()) shown |= IpcErr;
    if (d.error_window().get_visible()) shown |= Error;
    if (d.onboarding_window().get_visible()) shown |= Onboarding;
    if (d.main_window().get_visible()) shown |= Main;
    if (d.auth_window().get_visible()) shown |= Login;
    return shown;
}

void hide_all(Desktop& d) {
    d.reauth_window().hide();
    d.ipc_error_window().hide();
    d.error_window().hide();
    d.onboarding_window().hide();
    d.main_window().hide();
    d.auth_window().hide();
}

// One row of the chooser table: the inputs that apply sets and the exact set of windows expected.
// Unset fields default to off and to no cached mode.
struct Case {
    const char* name;
    bool reauth = false;
    bool ipc_error = false;
    bool error_pending = false;
    bool accepted = false;
    bool registered = false;
    std::optional<ServiceMode> mode = std::nullopt;
    bool onboarding = false;
    unsigned expected = None;
};

class ChooserTest : public ::testing::Test {
  protected:
    // Resets the desktop's state and also REGISTERED, IPC_ERROR and the IPC cache, which are
    // reached as globals and outlive any single check.
    void TearDown() override {
        desktop.state() = WindowState{};
        set_flag(REGISTERED, false);
        IPC_ERROR.store(false);
        ipc_cache().with([](IpcCacheData& c) { c = IpcCacheData{}; });
        hide_all(desktop);
    }
    void apply(const Case& c) {
        desktop.state().reauth_required = c.reauth;
        IPC_ERROR.store(c.ipc_error);
        desktop.state().onboarding_accepted = c.accepted;
        set_flag(REGISTERED, c.registered);
        ipc_cache().with([&](IpcCacheData& d) {
            d.operation_mode =
                c.mode ? std::optional(settings::OperationMode(*c.mode)) : std::nullopt;
            d.onboarding = c.onboarding;
        });
        // A pending error comes from an actual show_error call, not only from setting the flag.
        if (c.error_pending) desktop.show_error("Error connecting", "Internal error");
    }
    Desktop desktop{gtk_test::gtk_application()};
    skiv::log::CaptureSink log;
};

TEST_F(ChooserTest, ShowsExactlyTheWindowTheStateCallsFor) {
    // The rows fix these outcomes. Re-authentication beats an IPC failure. Onboarding that is due
    // and not accepted beats an IPC failure, except in TunnelOnly. A pending error beats the main
    // window. A cached mode without REGISTERED gives login. Anything else unknown also gives
    // login.
    const Case cases[] = {
        {.name = "nothing known yet: login", .expected = Login},
        {.name = "re-authentication wins over an IPC failure",
         .reauth = true,
         .ipc_error = true,
         .expected = Reauth},
        {.name = "IPC failure", .ipc_error = true, .expected = IpcErr},
        {.name = "IPC failure with onboarding due",
         .ipc_error = true,
         .onboarding = true,
         .expected = Onboarding},
        {.name = "pending error",
         .error_pending = true,
         .registered = true,
         .mode = ServiceMode::TunnelOnly,
         .expected = Error},
        {.name = "DoT, onboarding due",
         .mode = ServiceMode::DnsOverTls,
         .onboarding = true,
         .expected = Onboarding},
        {.name = "DoT, consent given",
         .accepted = true,
         .mode = ServiceMode::DnsOverTls,
         .onboarding = true,
         .expected = Login},
        {.name = "TunnelOnly never onboards from the chooser",
         .registered = true,
         .mode = ServiceMode::TunnelOnly,
         .onboarding = true,
         .expected = Main},
        {.name = "registered DoH",
         .registered = true,
         .mode = ServiceMode::DnsOverHttps,
         .expected = Main},
        {.name = "registered mode but flag cleared by MDM: login",
         .mode = ServiceMode::DnsOverHttps,
         .expected = Login},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no visible window and no pending error. TearDown clears the shared
        // state before the next row.
        hide_all(desktop);
        desktop.state().error_pending = false;
        apply(c);
        desktop.show_window();
        EXPECT_EQ(visible_windows(desktop), c.expected);
        TearDown();
    }
}

// Windows already shown are hidden when the IPC failure window takes over. The feedback button is
// usable and visible only when a support URL is cached, and each round logs exactly one show line.
TEST_F(ChooserTest, IpcFailureHidesMainAndLoginAndShowsFeedbackOnlyWithSupportUrl) {
    for (const bool with_url : {false, true}) {
        desktop.main_window().show_all();
        desktop.auth_window().show_all();
        IPC_ERROR.store(true);
        ipc_cache().with(
            [&](IpcCacheData& d) { d.support_url = with_url ? "https://support.example/" : ""; });
        log.clear();
        desktop.show_window();
        EXPECT_EQ(visible_windows(desktop), unsigned{IpcErr});
        const auto& bug = desktop.ipc_error_window().toolbar.bug;
        EXPECT_EQ(bug.get_sensitive(), with_url);
        EXPECT_EQ(bug.get_opacity(), with_url ? 1.0 : 0.0);
        EXPECT_EQ(log.count("INFO skiv_taskbar::ipc_error_window: show"), 1u);
    }
}

TEST_F(ChooserTest, ReauthLeavesOtherWindowsAsTheyWere) {
    desktop.main_window().show_all();
    desktop.state().reauth_required = true;
    desktop.show_window();
    // The re-authentication window joins the main window instead of replacing it.
    EXPECT_EQ(visible_windows(desktop), unsigned{Reauth | Main});
}

TEST_F(ChooserTest, DismissedErrorNoLongerBlocksTheUsualWindow) {
    desktop.show_error("Error disconnecting", "Internal error");
    // OK clears the pending error, so the chooser falls back to login.
    desktop.error_window().ok.clicked();
    desktop.show_window();
    EXPECT_EQ(visible_windows(desktop), unsigned{Login});
}

TEST_F(ChooserTest, CriticalErrorIsBroughtBackByTheTrayAndOkStillEndsTheProcess) {
    desktop.main_window().show_all();
    // A critical error overrides reauth, an IPC failure and registration. The show signal counts
    // each tray call bringing it back, and it stays the only visible window.
    desktop.show_critical_error("/nowhere is not directory");
    auto& error = desktop.error_window();
    unsigned shown = 0;
    error.signal_show().connect([&] { ++shown; });
    // Whatever else the state asks for, the critical error stays the only window.
    desktop.state().reauth_required = true;
    IPC_ERROR.store(true);
    set_flag(REGISTERED, true);
    log.clear();
    for (int tray_click = 1; tray_click <= 2; ++tray_click) {
        desktop.show_window();
        EXPECT_EQ(shown, static_cast<unsigned>(tray_click)) << "shown again, to the front";
        EXPECT_EQ(visible_windows(desktop), unsigned{Error});
        EXPECT_EQ(error.title.get_text(), "Critical error!");
    }
    EXPECT_EQ(log.count("INFO skiv_taskbar::error_window: show"), 2u);

    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            desktop.show_window();
            error.ok.clicked();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(ChooserTest, RunOffTheGtkThreadItAborts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Calling show_window from a thread other than the GTK thread must end the process.
    EXPECT_DEATH(std::thread([this] { desktop.show_window(); }).join(), "");
}

}  // namespace
}  // namespace skiv::gui
