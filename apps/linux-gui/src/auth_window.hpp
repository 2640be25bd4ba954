#pragma once
// The login window: the organization's team name, enrolment through the browser.

#include <gtkmm.h>

#include <memory>
#include <string_view>

#include "base_window.hpp"

namespace skiv::gui {

inline constexpr std::string_view auth_window_target = "skiv_taskbar::auth_window";
// The entry's placeholder, which is also its initial real text.
inline constexpr std::string_view team_placeholder = "Your team name ";

struct AuthWindow {
    std::unique_ptr<Gtk::Window> window;
    Gtk::Entry* team_entry = nullptr;
    Gtk::Button* login_button = nullptr;
    Toolbar toolbar;
    std::unique_ptr<Gtk::Menu> menu;
};

AuthWindow init_auth_window(Gtk::Application* app);
// AUTH_WINDOW: this thread's login window, built on first use.
AuthWindow& auth_window_get();

// Shows the onboarding instead while it is due.
void auth_window_show();
void auth_window_hide();
void refresh_auth_window();
void reset_team_entry();
void set_auth_window_images(bool light);

// The organization's name, locked, once the daemon reports one; else the placeholder.
void set_team_entry_state();
void clear_team_placeholder();
// Registers the command-line tool, then resets the daemon's settings and opens the enrolment page.
void open_enroll_url(const Glib::ustring& text);

}  // namespace skiv::gui
