// The GTK thread's body run in process: the receivers it attaches, the program name and what
// activation shows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "application.hpp"
#include "desktop.hpp"
#include "gtk_thread.hpp"
#include "gui_link_fake.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "reauth_window.hpp"
#include "utility.hpp"

namespace skiv::gui {
namespace {

// One run of the GTK thread's body on this thread; `check` runs once the application has
// activated, then the application quits.
template <class Check>
void run_gtk_thread(Check check) {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skiv-gtk-test", 1);
    const auto data =
        std::filesystem::temp_directory_path() / ("skiv-gtk-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);

    auto [status_tx, status_rx] = glib_channel<DaemonStatusMessage>();
    auto [updates_tx, updates_rx] = glib_channel<TransientUpdateMessage>();
    auto [action_tx, action_rx] = glib_channel<UiAction>();
    gtk_test::FakeLink link;  // only for its command channel
    IpcHandle handle = link.handle();
    handle.status_sender = status_tx;
    handle.updates_sender = updates_tx;
    handle.ui_action_sender = action_tx;

    // Sent before the thread exists: waits in the channel and runs on the GTK thread.
    action_tx.send([check] {
        check();
        application_get()->quit();
    });
    main_window_init_task(std::move(status_rx), std::move(updates_rx), std::move(action_rx), handle,
                          {"skiv-taskbar"}, [](std::function<void()>) {});
    std::filesystem::remove_all(data);
}

// The application runs once per process, so one run covers both starts: a plain activation, then
// a second one (as a second start of the program causes) with OV_SKIV_REAUTH set.
TEST(GtkThread, ActivationShowsNoWindowUnlessReauthIsAsked) {
    if (is_centos()) GTEST_SKIP() << "on CentOS the chooser runs at activation";
    ::unsetenv("OV_SKIV_REAUTH");
    skiv::log::CaptureSink log;
    bool checked = false;
    run_gtk_thread([&] {
        checked = true;
        Desktop* desktop = Desktop::on_this_thread();
        ASSERT_NE(desktop, nullptr);
        EXPECT_STREQ(g_get_prgname(), "Orvanta Ostrel");
        EXPECT_TRUE(desktop->has_ipc_handle());
        EXPECT_FALSE(desktop->main_window().get_visible());
        EXPECT_FALSE(desktop->reauth_window().get_visible());
        EXPECT_FALSE(desktop->state().reauth_required);

        ::setenv("OV_SKIV_REAUTH", "", 1);
        application_get()->activate();
        EXPECT_TRUE(desktop->state().reauth_required);
        EXPECT_TRUE(desktop->main_window().get_visible());
        EXPECT_TRUE(desktop->reauth_window().get_visible());
        ::unsetenv("OV_SKIV_REAUTH");
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(log.count("INFO skiv_taskbar::main_window: theme is light: "), 2u);
}

}  // namespace
}  // namespace skiv::gui
