#pragma once
// The login window: the organization's team name, enrolment through the browser.

#include <gtkmm.h>

#include <string_view>

#include "base_window.hpp"

namespace skiv::gui {

inline constexpr std::string_view auth_window_target = "skiv_taskbar::auth_window";
// The entry's placeholder, which is also its initial real text.
inline constexpr std::string_view team_placeholder = "Your team name ";

class AuthWindow : public BaseWindow {
    // Declared before the widgets it holds, so that they go first.
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};

  public:
    explicit AuthWindow(Desktop& desktop);

    // Shows the window as the cache leaves it (the desktop shows the onboarding first while it
    // is due).
    void show_login();
    void hide_login();
    void refresh();
    void reset_team_entry();
    // The organization's name, locked, once the daemon reports one; else the placeholder.
    void set_team_entry_state();
    void clear_team_placeholder();
    // Registers the command-line tool, then resets the daemon's settings and opens the enrolment
    // page.
    void open_enroll_url(const Glib::ustring& text);

    Gtk::Entry team_entry;
    Gtk::Button login_button{"Login  via  browser"};
    Toolbar toolbar;
    Gtk::Menu menu;

  private:
    bool on_entry_event();
    void on_enroll();
    void on_bug_clicked();
    void on_gear_clicked();

    Gtk::Label error_;
    Gtk::Label suffix_;
    Gtk::MenuItem about_item_{"About Ostrel"};
};

}  // namespace skiv::gui
