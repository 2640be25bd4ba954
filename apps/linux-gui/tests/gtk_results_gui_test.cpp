// Result callbacks of the windows' commands: the chains they continue and the UI actions they post.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "command_results.hpp"
#include "desktop.hpp"
#include "error_window.hpp"
#include "gtk_test_env.hpp"
#include "gui_link_fake.hpp"
#include "ipc.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "onboarding.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

using K = ipc::IpcStatus::Kind;
using settings::ServiceMode;

// Callbacks post UI actions that run only when the default main context is iterated, so the tests
// pump before they check windows. The FakeLink queue holds the commands the callbacks send next.
class ResultsTest : public ::testing::Test {
  protected:
    // Runs once per suite. XDG_DATA_HOME points at a temporary directory named by process ID, so
    // the onboarding marker written here stays out of the user's data and is not shared between
    // parallel runs.
    static void SetUpTestSuite() {
        // The onboarding marker lives in a data directory of this run; the GTK thread creates it.
        static const auto data = std::filesystem::temp_directory_path() /
                                 ("skiv-results-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    static void TearDownTestSuite() {
        // Removes the directory set up above, whose path is read back from the environment.
        std::filesystem::remove_all(std::filesystem::path(std::getenv("XDG_DATA_HOME")));
    }
    void SetUp() override {
        // Reads the onboarding state from the marker into this test's desktop.
        load_onboarding_state(desktop);
        // From here on, posted UI actions run on the default context. Without this, pump would
        // never show the error window.
        link.attach_ui_actions();
    }
    void TearDown() override {
        // The IPC cache and the REGISTERED flag outlive each Desktop, so both are reset to keep a
        // test's state out of the next one.
        ipc_cache().with([](IpcCacheData& c) { c = IpcCacheData{}; });
        set_flag(REGISTERED, false);
    }
    static void cache_mode(std::optional<ServiceMode> mode) {
        ipc_cache().with([&](IpcCacheData& c) {
            // A mode becomes the cached operation mode, and nullopt leaves none cached, as before
            // the first settings read.
            c.operation_mode = mode ? std::optional(settings::OperationMode(*mode)) : std::nullopt;
        });
    }
    // True only if the error window is visible and its title is exactly this text.
    bool error_shown(const char* title) {
        return desktop.error_window().get_visible() &&
               desktop.error_window().title.get_text() == title;
    }
    Desktop desktop{gtk_test::gtk_application()};
    gtk_test::FakeLink link;
    skiv::log::CaptureSink log;
};

// Both Success and RegistrationExists go on to queue SetAlwaysOnTrue, and a failed reply to that
// command shows the connect error. OK is clicked after each round so the next error is not dropped
// as a second one while the first is visible.
TEST_F(ResultsTest, RegistrationThenConnect) {
    for (const auto status : {K::Success, K::RegistrationExists}) {
        on_register_result(status, link.handle());
        auto connect = link.expect<command::SetAlwaysOnTrue>();
        // reply calls the command's callback at once, but the error window appears only after the
        // pump.
        link.reply(connect, K::SkivNotConnected);
        gtk_test::pump();
        EXPECT_TRUE(error_shown("Error connecting"));
        EXPECT_EQ(desktop.error_window().description.get_text(), "SKIV is not connected");
        desktop.error_window().ok.clicked();
    }
    // Any other registration failure only asks for the status; no error window.
    on_register_result(K::ApiErrorTooManyDevices, link.handle());
    // Other registration failures queue GetDaemonStatus instead.
    link.expect<command::GetDaemonStatus>();
    gtk_test::pump();
    EXPECT_FALSE(desktop.error_window().get_visible());
}

// On failure each callback shows its own title, with the status text as the description. On
// success it shows nothing.
TEST_F(ResultsTest, FailuresShowTheirTitles) {
    const std::pair<void (*)(ipc::IpcStatus, IpcHandle), const char*> cases[] = {
        {on_disconnect_result, "Error disconnecting"},
        {on_set_mode_skiv_result, "Error setting 'Gateway with SKIV'"},
        {on_set_mode_doh_result, "Error setting 'Gateway with DoH'"},
        {on_set_virtual_network_result, "Error setting virtual network"},
        {on_logout_reset_result, "Error logout from Ostrel"},
    };
    for (const auto& [callback, title] : cases) {
        callback(K::OtherError, link.handle());
        gtk_test::pump();
        EXPECT_TRUE(error_shown(title)) << title;
        EXPECT_EQ(desktop.error_window().description.get_text(), "Internal error");
        // Dismissed so the next error is not dropped while this one is visible.
        desktop.error_window().ok.clicked();
        // Success must leave the window hidden, which is checked after the pump runs any posted
        // action.
        callback(K::Success, link.handle());
        gtk_test::pump();
        EXPECT_FALSE(desktop.error_window().get_visible()) << title;
    }
    // The DoH mode callback logs its status, and it gets OtherError once in the loop, so exactly
    // one such line is expected.
    EXPECT_EQ(
        log.count("INFO skiv_taskbar::main_window: set_mode 'DnsOverHttps' status: OtherError"),
        1u);
}

// A successful logout hides the main window, clears the accepted flag, writes "0" to the
// onboarding marker and queues GetAppSettings.
TEST_F(ResultsTest, SuccessfulLogoutHidesMainResetsMarkerAndRefreshes) {
    desktop.main_window().show_all();
    desktop.state().onboarding_accepted = true;
    // Drains any commands already queued, so the expect below sees the first command the logout
    // callback sends.
    while (link.next()) {
    }
    on_logout_reset_result(K::Success, link.handle());
    gtk_test::pump();
    EXPECT_FALSE(desktop.main_window().get_visible());
    EXPECT_FALSE(desktop.state().onboarding_accepted);
    std::ifstream marker(onboarding_file_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "0");
    link.expect<command::GetAppSettings>();
}

TEST_F(ResultsTest, SetVirtualNetworkSuccessRereadsTheList) {
    on_set_virtual_network_result(K::Success, link.handle());
    link.expect<command::GetVirtualNetworks>();
}

// After a settings read, a window is shown only when the cached mode before and after the read
// fall on different sides of mode_counts_as_registered. With no mode cached before, as on the
// first read at start, nothing is shown. Every successful read goes on to GetOrganization.
TEST_F(ResultsTest, RefreshChainShowsAWindowOnlyWhenTheRegisteredClassMoved) {
    struct Case {
        std::optional<ServiceMode> before, after;
        bool shows;
    };
    const Case cases[] = {
        {ServiceMode::DnsOverHttps, ServiceMode::DnsOverTls, true},
        {ServiceMode::DnsOverTls, ServiceMode::TunnelOnly, true},
        {ServiceMode::DnsOverHttps, ServiceMode::PostureOnly, false},
        {std::nullopt, ServiceMode::DnsOverTls, false},  // first read at start
    };
    for (const auto& c : cases) {
        cache_mode(c.before);
        // Hidden first, so a visible main window afterwards can only come from this read.
        desktop.main_window().hide();
        log.clear();
        request_app_settings(link.handle());
        auto read = link.expect<command::GetAppSettings>();
        // The fake calls the callback without the real reply handler, so the test writes the new
        // mode into the cache itself.
        cache_mode(c.after);  // as the reply handler does
        link.reply(read, K::Success, settings::GlobalConfiguration{});
        // REGISTERED follows the new mode as soon as the callback returns, before any pump.
        EXPECT_EQ(flag(REGISTERED), mode_counts_as_registered(*c.after));
        gtk_test::pump();
        // show_window logs the login or the main window's work; the organization refresh doesn't.
        EXPECT_EQ(log.count("skiv_taskbar::auth_window: show") +
                      log.count("skiv_taskbar::onboarding: show") +
                      (desktop.main_window().get_visible() ? 1u : 0u),
                  c.shows ? 1u : 0u);
        // Queued whether or not a window was shown.
        link.expect<command::GetOrganization>();
    }
    // A failed read stops the chain.
    request_app_settings(link.handle());
    auto read = link.expect<command::GetAppSettings>();
    link.reply(read, K::OtherError, settings::GlobalConfiguration{});
    // After OtherError, nothing more is queued.
    EXPECT_FALSE(link.next().has_value());
}

// A successful reply always asks for GetSupportUrl, and asks for GetVirtualNetworks only when the
// organization name is not empty. A failure queues nothing, even with a name.
TEST_F(ResultsTest, OrganizationRefreshAsksForNetworksOnlyWithAnOrganization) {
    on_organization_refresh_result(K::Success, "", link.handle());
    auto url = link.expect<command::GetSupportUrl>();
    EXPECT_FALSE(link.next().has_value());
    on_organization_refresh_result(K::Success, "Example Team", link.handle());
    link.expect<command::GetSupportUrl>();
    link.expect<command::GetVirtualNetworks>();
    on_organization_refresh_result(K::NotAuthorized, "Example Team", link.handle());
    EXPECT_FALSE(link.next().has_value());
}

}  // namespace
}  // namespace skiv::gui
