// The IPC-error window: a popup that hides when it loses the focus, unless its menu is open.

#include <gtest/gtest.h>

#include "base_window.hpp"
#include "ipc_error_window.hpp"
#include "window_flags.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

class IpcErrorWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::init_gtk();
        set_flag(IPC_ERROR_MENU_SHOWN, false);
        w().window->hide();
    }
    static IpcErrorWindow& w() { return ipc_error_window_get(); }
    // What the window manager does when another window takes the focus.
    static void lose_focus() { g_object_notify(G_OBJECT(w().window->gobj()), "is-active"); }
};

TEST_F(IpcErrorWindowTest, NoticeAndFeedbackButton) {
    show_ipc_error_window(false);
    EXPECT_TRUE(w().window->get_visible());
    EXPECT_FALSE(w().toolbar.bug->get_sensitive());
    EXPECT_EQ(w().toolbar.bug->get_opacity(), 0.0);
    show_ipc_error_window(true);
    EXPECT_TRUE(w().toolbar.bug->get_sensitive());
    EXPECT_EQ(w().toolbar.bug->get_opacity(), 1.0);
    auto* box = dynamic_cast<Gtk::Box*>(w().window->get_child());
    auto* label = dynamic_cast<Gtk::Label*>(box->get_children().front());
    EXPECT_EQ(label->get_name(), "ipc_error_description");
    EXPECT_EQ(label->get_text(), "The Orvanta SKIV service is not available. Try rebooting.");
    EXPECT_EQ(test::menu_labels(*w().menu), std::vector<std::string>{"About Ostrel"});
}

TEST_F(IpcErrorWindowTest, LosingTheFocusHidesItUnlessTheMenuIsOpen) {
    show_ipc_error_window(false);
    set_flag(IPC_ERROR_MENU_SHOWN, true);
    lose_focus();
    EXPECT_TRUE(w().window->get_visible());
    set_flag(IPC_ERROR_MENU_SHOWN, false);
    lose_focus();
    EXPECT_FALSE(w().window->get_visible());
}

TEST_F(IpcErrorWindowTest, GearMenuRaisesTheFlagUntilItHides) {
    show_ipc_error_window(false);
    test::pump();
    GdkEventButton event{};
    event.type = GDK_BUTTON_PRESS;
    gboolean handled = FALSE;
    g_signal_emit_by_name(w().toolbar.gear->gobj(), "button-press-event", &event, &handled);
    EXPECT_TRUE(flag(IPC_ERROR_MENU_SHOWN));
    w().menu->popdown();
    w().menu->hide();
    EXPECT_FALSE(flag(IPC_ERROR_MENU_SHOWN));
}

TEST_F(IpcErrorWindowTest, CloseOnlyHides) {
    show_ipc_error_window(false);
    EXPECT_TRUE(on_base_window_delete(*w().window));
    EXPECT_FALSE(w().window->get_visible());
}

}  // namespace
}  // namespace skiv::gui
