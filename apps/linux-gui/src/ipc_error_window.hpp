#pragma once
// The notice shown while the daemon can't be reached. It acts as a popup: it hides itself when it
// loses the focus, unless its own gear menu is open.

#include <gtkmm.h>

#include <string_view>

#include "base_window.hpp"

namespace skiv::gui {

inline constexpr std::string_view ipc_error_window_target = "skiv_taskbar::ipc_error_window";

class IpcErrorWindow : public BaseWindow {
  public:
    explicit IpcErrorWindow(Desktop& desktop);

    // The feedback button as the support URL allows, then the window with all its children.
    void show_notice(bool has_support_url);

    Gtk::Label notice;
    Toolbar toolbar;
    Gtk::Menu menu;

  private:
    void on_active_changed();
    void on_gear_clicked();
    void on_bug_clicked();

    Gtk::MenuItem about_item_{"About Ostrel"};
};

}  // namespace skiv::gui
