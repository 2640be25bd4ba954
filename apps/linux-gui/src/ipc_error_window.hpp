#pragma once
// The notice shown while the daemon can't be reached. It acts as a popup: it hides itself when it
// loses the focus, unless its own gear menu is open.

#include <gtkmm.h>

#include <memory>
#include <string_view>

#include "base_window.hpp"

namespace skiv::gui {

inline constexpr std::string_view ipc_error_window_target = "skiv_taskbar::ipc_error_window";

struct IpcErrorWindow {
    std::unique_ptr<Gtk::Window> window;
    Toolbar toolbar;
    std::unique_ptr<Gtk::Menu> menu;
};

IpcErrorWindow ipc_error_window_new(Gtk::Application* app);
// IPC_ERROR_WINDOW: this thread's window, built on first use.
IpcErrorWindow& ipc_error_window_get();

// The feedback button as the support URL allows, then the window with all its children.
void show_ipc_error_window(bool has_support_url);
void set_ipc_error_window_images(bool light);

}  // namespace skiv::gui
