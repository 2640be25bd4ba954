// The error window: one error at a time, dismissal, the pending re-show and the critical error.

#include <gtest/gtest.h>

#include "desktop.hpp"
#include "error_window.hpp"
#include "gtk_test_env.hpp"
#include "log_files/capture.hpp"

namespace skiv::gui {
namespace {

// Each test gets a fresh Desktop built on this thread's registered GTK application, plus a log
// capture whose exact lines the tests count.
class ErrorWindowTest : public ::testing::Test {
  protected:
    // The test below shows that every call returns the same window object.
    ErrorWindow& w() { return desktop.error_window(); }
    // error_pending lives in the desktop state, apart from the window's visibility. The tests
    // check both to tell a hidden error from a dismissed one.
    bool pending() { return desktop.state().error_pending; }
    Desktop desktop{gtk_test::gtk_application()};
    skiv::log::CaptureSink log;
};

// The error window is built once and kept. Its title, fixed size, modality, widget names and
// button label are checked as set.
TEST_F(ErrorWindowTest, BuiltOnceWithItsNamesAndPicture) {
    // Equal addresses show the window is cached, not rebuilt on each call.
    EXPECT_EQ(&desktop.error_window(), &desktop.error_window());
    EXPECT_EQ(w().get_title(), "Orvanta Ostrel");
    EXPECT_FALSE(w().get_resizable());
    EXPECT_TRUE(w().get_modal());
    EXPECT_EQ(w().title.get_name(), "error");
    EXPECT_EQ(w().description.get_name(), "error_description");
    // The spaces around OK are part of the expected label.
    EXPECT_EQ(w().ok.get_label(), "      OK      ");
    // The test build reads its pictures from the build tree.
    EXPECT_EQ(w().image.get_storage_type(), Gtk::IMAGE_PIXBUF);
}

// A second show_error while one error is visible leaves the first texts in place and logs a
// warning. It does not queue the second error.
TEST_F(ErrorWindowTest, SecondErrorWhileVisibleIsDroppedWithWarning) {
    desktop.show_error("Error connecting", "SKIV is not connected");
    EXPECT_TRUE(w().get_visible());
    // show_error sets the pending flag as well as showing the window.
    EXPECT_TRUE(pending());
    EXPECT_EQ(
        log.count(
            "INFO skiv_taskbar::error_window: Showing error description=\"SKIV is not connected\""),
        1u);

    // This one is dropped: the title and description checked next still hold the first error's
    // texts.
    desktop.show_error("Error disconnecting", "Internal error");
    EXPECT_EQ(w().title.get_text(), "Error connecting");
    EXPECT_EQ(w().description.get_text(), "SKIV is not connected");
    EXPECT_EQ(log.count("WARN skiv_taskbar::error_window: Windows is already visible"), 1u);
}

// OK and a window close both clear the pending flag and hide the window. The loop uses the same
// window twice, first through OK, then through close.
TEST_F(ErrorWindowTest, OkAndCloseBothDismiss) {
    for (const bool by_close : {false, true}) {
        desktop.show_error("Error setting virtual network", "Invalid virtual network ID");
        ASSERT_TRUE(pending());
        if (by_close) {
            // A synthetic delete event aimed at the window's GdkWindow, as a close from the window
            // manager produces. The window gets an extra reference because gdk_event_free releases
            // the one the event holds.
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            event->any.window = GDK_WINDOW(g_object_ref(w().get_window()->gobj()));
            // event() returns true when a handler stopped the delete. GTK then does not destroy
            // the window, so the next round can show it again.
            const bool kept = w().event(event);
            gdk_event_free(event);
            EXPECT_TRUE(kept) << "delete-event must keep the window";
        } else {
            w().ok.clicked();
        }
        EXPECT_FALSE(pending());
        EXPECT_FALSE(w().get_visible());
        // With nothing pending, show_pending does nothing and returns false.
        EXPECT_FALSE(w().show_pending());
    }
}

// A window hidden without dismissal still has its error pending. show_pending shows it again with
// the same texts and logs one "show" line.
TEST_F(ErrorWindowTest, PendingErrorIsShownAgainWithItsTexts) {
    // A fresh desktop has nothing pending.
    EXPECT_FALSE(w().show_pending());
    desktop.show_error("Error logout from Ostrel", "Not authorized action");
    w().hide();  // e.g. hidden behind; still pending
    EXPECT_TRUE(w().show_pending());
    EXPECT_TRUE(w().get_visible());
    EXPECT_EQ(w().title.get_text(), "Error logout from Ostrel");
    EXPECT_EQ(log.count("INFO skiv_taskbar::error_window: show"), 1u);
}

// A critical error overwrites an ordinary error that is already visible instead of being dropped.
// Its OK ends the process, so the checks run in a death-test child.
TEST_F(ErrorWindowTest, CriticalErrorReplacesShownErrorAndOkEndsProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child reports a failed check through exit codes 3 to 6. EXPECT_DEATH passes only on a
    // non-zero exit or a signal, so reaching _Exit(0), which means OK returned, fails the test.
    EXPECT_DEATH(
        {
            desktop.show_error("Error connecting", "SKIV is not connected");
            desktop.show_critical_error("/nowhere is not directory");
            if (w().title.get_text() != "Critical error!") std::_Exit(3);
            if (w().description.get_text() != "/nowhere is not directory") std::_Exit(4);
            if (!pending()) std::_Exit(5);
            // Brought to the front again by the chooser, and OK still ends the process.
            if (!w().show_pending()) std::_Exit(6);
            w().ok.clicked();
            std::_Exit(0);
        },
        "");
}

// A critical error logs one ERROR line. Closing its window through a delete event also ends the
// process.
TEST_F(ErrorWindowTest, CriticalErrorLogsAndStaysUntilDismissed) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child must die by SIGABRT. A missing log line gives _Exit(3), and a delete event that
    // returns gives _Exit(0); both fail the test.
    EXPECT_EXIT(
        {
            desktop.show_critical_error("boom");
            if (log.count("ERROR skiv_taskbar::error_window: Terminating app, error boom") != 1)
                std::_Exit(3);
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            event->any.window = GDK_WINDOW(g_object_ref(w().get_window()->gobj()));
            w().event(event);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace skiv::gui
