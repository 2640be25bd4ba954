#pragma once
// The re-authentication window: shown before any other while the organization asks the user to
// sign in again; its button opens the identity-refresh page.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <string_view>

namespace skiv::gui {

inline constexpr std::string_view reauth_window_target = "skiv_taskbar::reauth_window";

struct ReauthWindow {
    std::unique_ptr<Gtk::Window> window;
};

ReauthWindow reauth_window_new(Gtk::Application* app);
// REAUTH_WINDOW: this thread's window, built on first use.
ReauthWindow& reauth_window_get();

// https://<cached organization>.<access domain>/access/refresh-identity, the name as it is.
std::string refresh_identity_url();

// While REAUTH_REQUIRED: brings the window to the front and returns true.
bool reauth_window_show();
// Hides the window unless REAUTH_REQUIRED is still set.
void reauth_window_hide();

}  // namespace skiv::gui
