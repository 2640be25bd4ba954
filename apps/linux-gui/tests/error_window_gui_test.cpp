// The error window: one error at a time, dismissal, the pending re-show and the critical error.

#include <gtest/gtest.h>

#include "error_window.hpp"
#include "gtk_test_env.hpp"
#include "log_files/capture.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

class ErrorWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gtk_test::init_gtk();
        auto& w = error_window_get();
        w.window->hide();
        set_flag(ERROR_PENDING, false);
    }
    static ErrorWindow& w() { return error_window_get(); }
    skiv::log::CaptureSink log;
};

TEST_F(ErrorWindowTest, BuiltOnceWithItsNamesAndPicture) {
    EXPECT_EQ(&error_window_get(), &error_window_get());
    EXPECT_EQ(w().window->get_title(), "Orvanta Ostrel");
    EXPECT_FALSE(w().window->get_resizable());
    EXPECT_TRUE(w().window->get_modal());
    EXPECT_EQ(w().title->get_name(), "error");
    EXPECT_EQ(w().description->get_name(), "error_description");
    EXPECT_EQ(w().ok->get_label(), "      OK      ");
    // The test build reads its pictures from the build tree.
    EXPECT_EQ(w().image->get_storage_type(), Gtk::IMAGE_PIXBUF);
}

TEST_F(ErrorWindowTest, SecondErrorWhileVisibleIsDroppedWithWarning) {
    show_error("Error connecting", "SKIV is not connected");
    EXPECT_TRUE(w().window->get_visible());
    EXPECT_TRUE(flag(ERROR_PENDING));
    EXPECT_EQ(
        log.count(
            "INFO skiv_taskbar::error_window: Showing error description=\"SKIV is not connected\""),
        1u);

    show_error("Error disconnecting", "Internal error");
    EXPECT_EQ(w().title->get_text(), "Error connecting");
    EXPECT_EQ(w().description->get_text(), "SKIV is not connected");
    EXPECT_EQ(log.count("WARN skiv_taskbar::error_window: Windows is already visible"), 1u);
}

TEST_F(ErrorWindowTest, OkAndCloseBothDismiss) {
    for (const bool by_close : {false, true}) {
        show_error("Error setting virtual network", "Invalid virtual network ID");
        ASSERT_TRUE(flag(ERROR_PENDING));
        if (by_close) {
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            event->any.window = GDK_WINDOW(g_object_ref(w().window->get_window()->gobj()));
            const bool kept = w().window->event(event);
            gdk_event_free(event);
            EXPECT_TRUE(kept) << "delete-event must keep the window";
        } else {
            w().ok->clicked();
        }
        EXPECT_FALSE(flag(ERROR_PENDING));
        EXPECT_FALSE(w().window->get_visible());
        EXPECT_FALSE(error_window_show_pending());
    }
}

TEST_F(ErrorWindowTest, PendingErrorIsShownAgainWithItsTexts) {
    EXPECT_FALSE(error_window_show_pending());
    show_error("Error logout from Ostrel", "Not authorized action");
    w().window->hide();  // e.g. hidden behind; still pending
    EXPECT_TRUE(error_window_show_pending());
    EXPECT_TRUE(w().window->get_visible());
    EXPECT_EQ(w().title->get_text(), "Error logout from Ostrel");
    EXPECT_EQ(log.count("INFO skiv_taskbar::error_window: show"), 1u);
}

TEST_F(ErrorWindowTest, CriticalErrorReplacesShownErrorAndOkEndsProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            show_error("Error connecting", "SKIV is not connected");
            show_critical_error("/nowhere is not directory");
            if (w().title->get_text() != "Critical error!") std::_Exit(3);
            if (w().description->get_text() != "/nowhere is not directory") std::_Exit(4);
            if (!flag(ERROR_PENDING)) std::_Exit(5);
            // Brought to the front again by the chooser, and OK still ends the process.
            if (!error_window_show_pending()) std::_Exit(6);
            w().ok->clicked();
            std::_Exit(0);
        },
        "");
}

TEST_F(ErrorWindowTest, CriticalErrorLogsAndStaysUntilDismissed) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            show_critical_error("boom");
            if (log.count("ERROR skiv_taskbar::error_window: Terminating app, error boom") != 1)
                std::_Exit(3);
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            event->any.window = GDK_WINDOW(g_object_ref(w().window->get_window()->gobj()));
            w().window->event(event);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace skiv::gui
