// The critical error before the GTK thread exists: a GTK application of its own shows the error
// window, and dismissing it ends the process.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "desktop.hpp"
#include "error_window.hpp"
#include "gtk_thread.hpp"

namespace skiv::gui {
namespace {

gboolean check_and_dismiss(gpointer) {
    Desktop* desktop = Desktop::on_this_thread();  // the thread that runs this loop
    if (desktop == nullptr) std::_Exit(6);
    auto& w = desktop->error_window();
    if (!w.get_visible() || w.title.get_text() != "Critical error!" ||
        w.description.get_text() != "/home/u/.local/share is not writable" ||
        !desktop->state().error_pending)
        std::_Exit(3);
    w.ok.clicked();
    std::_Exit(4);  // not reached: OK ends the process
}

TEST(CriticalErrorDeathTest, WindowOfItsOwnThenOkEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            ::setenv("NO_AT_BRIDGE", "1", 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skiv-gtk-test", 1);
            // Runs on the critical-error thread's loop once its application is up.
            g_idle_add(&check_and_dismiss, nullptr);
            terminate_app_task("/home/u/.local/share is not writable", {"skiv-taskbar"});
            std::_Exit(5);  // the application must not stop while the window is up
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace skiv::gui
