#pragma once
// The re-authentication window: shown before any other while the organization asks the user to
// sign in again; its button opens the identity-refresh page.

#include <gtkmm.h>

#include <string_view>

#include "desktop.hpp"

namespace skiv::gui {

inline constexpr std::string_view reauth_window_target = "skiv_taskbar::reauth_window";

class ReauthWindow : public Gtk::Window {
    // Declared before the widgets it holds, so that they go first.
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};

  public:
    explicit ReauthWindow(Desktop& desktop);

    // While re-authentication is required: brings the window to the front and returns true.
    bool show_if_required();
    // Hides the window unless re-authentication is still required.
    void hide_unless_required();

    Gtk::Button button{"Re-Authenticate in browser"};

  private:
    bool on_delete_event(GdkEventAny* event) override;
    void on_reauthenticate_clicked();

    Desktop& desktop_;
    Gtk::Label title_;
    Gtk::Label description_;
};

}  // namespace skiv::gui
