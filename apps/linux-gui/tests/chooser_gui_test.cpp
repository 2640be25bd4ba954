// The window chooser: which one window shows for the flags and the cached settings.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth_window.hpp"
#include "error_window.hpp"
#include "gtk_test_env.hpp"
#include "ipc.hpp"
#include "ipc_error_window.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "main_window_ui.hpp"
#include "onboarding.hpp"
#include "reauth_window.hpp"

namespace skiv::gui {
namespace {

using settings::ServiceMode;

enum Shown : unsigned {
    None = 0,
    Reauth = 1,
    IpcErr = 2,
    Error = 4,
    Onboarding = 8,
    Main = 16,
    Login = 32
};

unsigned visible_windows() {
    unsigned shown = None;
    if (reauth_window_get().window->get_visible()) shown |= Reauth;
    if (ipc_error_window_get().window->get_visible()) shown |= IpcErr;
    if (error_window_get().window->get_visible()) shown |= Error;
    if (onboarding_window_get().window->get_visible()) shown |= Onboarding;
    if (main_window_get()->window->get_visible()) shown |= Main;
    if (auth_window_get().window->get_visible()) shown |= Login;
    return shown;
}

void hide_all() {
    reauth_window_get().window->hide();
    ipc_error_window_get().window->hide();
    error_window_get().window->hide();
    onboarding_window_get().window->hide();
    main_window_get()->window->hide();
    auth_window_get().window->hide();
}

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
    void SetUp() override {
        gtk_test::init_gtk();
        hide_all();
    }
    void TearDown() override {
        set_flag(REAUTH_REQUIRED, false);
        set_flag(ERROR_PENDING, false);
        set_flag(ONBOARDING_ACCEPTED, false);
        set_flag(REGISTERED, false);
        IPC_ERROR.store(false);
        ipc_cache().with([](IpcCacheData& c) { c = IpcCacheData{}; });
        hide_all();
    }
    void apply(const Case& c) {
        set_flag(REAUTH_REQUIRED, c.reauth);
        IPC_ERROR.store(c.ipc_error);
        set_flag(ONBOARDING_ACCEPTED, c.accepted);
        set_flag(REGISTERED, c.registered);
        ipc_cache().with([&](IpcCacheData& d) {
            d.operation_mode =
                c.mode ? std::optional(settings::OperationMode{*c.mode, {}}) : std::nullopt;
            d.onboarding = c.onboarding;
        });
        if (c.error_pending) show_error("Error connecting", "Internal error");
    }
    skiv::log::CaptureSink log;
};

TEST_F(ChooserTest, ShowsExactlyTheWindowTheStateCallsFor) {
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
        hide_all();
        set_flag(ERROR_PENDING, false);
        apply(c);
        show_window();
        EXPECT_EQ(visible_windows(), c.expected);
        TearDown();
    }
}

TEST_F(ChooserTest, IpcFailureHidesMainAndLoginAndShowsFeedbackOnlyWithSupportUrl) {
    for (const bool with_url : {false, true}) {
        main_window_get()->window->show_all();
        auth_window_get().window->show_all();
        IPC_ERROR.store(true);
        ipc_cache().with(
            [&](IpcCacheData& d) { d.support_url = with_url ? "https://support.example/" : ""; });
        log.clear();
        show_window();
        EXPECT_EQ(visible_windows(), unsigned{IpcErr});
        const auto& bug = *ipc_error_window_get().toolbar.bug;
        EXPECT_EQ(bug.get_sensitive(), with_url);
        EXPECT_EQ(bug.get_opacity(), with_url ? 1.0 : 0.0);
        EXPECT_EQ(log.count("INFO skiv_taskbar::ipc_error_window: show"), 1u);
    }
}

TEST_F(ChooserTest, ReauthLeavesOtherWindowsAsTheyWere) {
    main_window_get()->window->show_all();
    set_flag(REAUTH_REQUIRED, true);
    show_window();
    EXPECT_EQ(visible_windows(), unsigned{Reauth | Main});
}

TEST_F(ChooserTest, DismissedErrorNoLongerBlocksTheUsualWindow) {
    show_error("Error disconnecting", "Internal error");
    error_window_get().ok->clicked();
    show_window();
    EXPECT_EQ(visible_windows(), unsigned{Login});
}

}  // namespace
}  // namespace skiv::gui
