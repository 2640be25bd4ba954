// The IPC-error window: a popup that hides when it loses the focus, unless its menu is open.

#include <gtest/gtest.h>

#include "desktop.hpp"
#include "ipc_error_window.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

// Each test builds a Desktop on the shared test application; w() and menu_shown() reach its error
// window and the flag that its focus handler consults.
class IpcErrorWindowTest : public ::testing::Test {
  protected:
    IpcErrorWindow& w() { return desktop.ipc_error_window(); }
    bool& menu_shown() { return desktop.state().ipc_error_menu_shown; }
    // What the window manager does when another window takes the focus.
    void lose_focus() { g_object_notify(G_OBJECT(w().gobj()), "is-active"); }
    Desktop desktop{gtk_test::gtk_application()};
};

// The flag passed to show_notice decides whether the bug button is usable: false makes it
// insensitive and fully transparent, and true restores both.
TEST_F(IpcErrorWindowTest, NoticeAndFeedbackButton) {
    w().show_notice(false);
    EXPECT_TRUE(w().get_visible());
    EXPECT_FALSE(w().toolbar.bug.get_sensitive());
    EXPECT_EQ(w().toolbar.bug.get_opacity(), 0.0);
    w().show_notice(true);
    EXPECT_TRUE(w().toolbar.bug.get_sensitive());
    EXPECT_EQ(w().toolbar.bug.get_opacity(), 1.0);
    // The notice is the first child of the window's box and carries the widget name that styling
    // can select.
    auto* box = dynamic_cast<Gtk::Box*>(w().get_child());
    auto* label = dynamic_cast<Gtk::Label*>(box->get_children().front());
    EXPECT_EQ(label, &w().notice);
    EXPECT_EQ(label->get_name(), "ipc_error_description");
    EXPECT_EQ(label->get_text(), "The Orvanta SKIV service is not available. Try rebooting.");
    EXPECT_EQ(test::menu_labels(w().menu), std::vector<std::string>{"About Ostrel"});
}

TEST_F(IpcErrorWindowTest, LosingTheFocusHidesItUnlessTheMenuIsOpen) {
    w().show_notice(false);
    // While the flag is set, the window stays visible when focus is lost.
    menu_shown() = true;
    lose_focus();
    EXPECT_TRUE(w().get_visible());
    menu_shown() = false;
    lose_focus();
    EXPECT_FALSE(w().get_visible());
}

TEST_F(IpcErrorWindowTest, GearMenuRaisesTheFlagUntilItHides) {
    w().show_notice(false);
    // Pumping lets the shown window finish its pending work before the press is emitted directly
    // on the gear button.
    test::pump();
    GdkEventButton event{};
    event.type = GDK_BUTTON_PRESS;
    gboolean handled = FALSE;
    g_signal_emit_by_name(w().toolbar.gear.gobj(), "button-press-event", &event, &handled);
    EXPECT_TRUE(menu_shown());
    // Hiding the menu is what lowers the flag again.
    w().menu.popdown();
    w().menu.hide();
    EXPECT_FALSE(menu_shown());
}

TEST_F(IpcErrorWindowTest, CloseOnlyHides) {
    w().show_notice(false);
    test::pump();
    // request_close returns true here, and the window ends hidden rather than destroyed.
    EXPECT_TRUE(test::request_close(w()));
    EXPECT_FALSE(w().get_visible());
}

}  // namespace
}  // namespace skiv::gui
