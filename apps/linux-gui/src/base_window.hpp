#pragma once
// The frame shared by the main, login and IPC-error windows (fixed size, modal, a title bar that
// shows only the product image) and their toolbar (logo, feedback button, gear button).

#include <gtkmm.h>

#include <string>
#include <string_view>

#include "desktop.hpp"

namespace skiv::gui {

inline constexpr std::string_view base_window_target = "skiv_taskbar::base_window";

// Hidden, modal and fixed in size, joined to the desktop's application.
void make_modal(Gtk::Window& window, Desktop& desktop);
// Closing only hides the window, which keeps its state for the next showing.
void hide_on_delete(Gtk::Window& window);

// Opens https://<cached organization>.<access domain>/access/refresh-identity; false (and an
// ERROR line) when the organization is no host name or the browser doesn't start.
bool open_refresh_identity_page();

// Widget name (the style-sheet id) and accessible name in one go.
void name_widget(Gtk::Widget& widget, const Glib::ustring& name, const Glib::ustring& accessible);

// The toolbar row; the owner connects the bug button and places the row. The pictures follow the
// desktop's theme.
class Toolbar : public Gtk::Box {
  public:
    Toolbar(Desktop& desktop, sigc::slot<void()> on_gear);

    void set_images(bool light);
    // The feedback button is only visible and clickable while there is somewhere to send feedback.
    void show_bug_button(bool visible);
    void show_bug_button_from_cache();
    // Pops a menu up below the gear button, its south-west corner at the button's south-east
    // corner.
    void popup_at_gear(Gtk::Menu& menu);

    Gtk::Image logo;
    Gtk::Button bug;
    Gtk::Image bug_image;
    Gtk::Button gear;
    Gtk::Image gear_image;

  private:
    bool on_gear_key(GdkEventKey* event);
    bool on_gear_press(GdkEventButton* event);
    void run_gear();

    Desktop& desktop_;
    sigc::slot<void()> on_gear_;
};

// A hidden frame window; the owner fills `content`. Closing hides it and keeps it; on CentOS it
// ends the process.
class BaseWindow : public Gtk::Window {
  public:
    explicit BaseWindow(Desktop& desktop);

  protected:
    bool on_delete_event(GdkEventAny* event) override;

    Desktop& desktop_;
    Gtk::Box headerbar_;
    Gtk::Image title_image_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
};

}  // namespace skiv::gui
