#pragma once
// The one window that shows errors the user must see, and the critical error that ends the
// process once acknowledged.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <string_view>

#include "skiv-ipc/proto/ipc_status.hpp"

namespace skiv::gui {

inline constexpr std::string_view error_window_target = "skiv_taskbar::error_window";

struct ErrorWindow {
    std::unique_ptr<Gtk::Window> window;
    Gtk::Image* image = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* description = nullptr;
    Gtk::Button* ok = nullptr;
    // Run when the window is dismissed; kept after running.
    void (*ok_action)() = nullptr;
};

// ERROR_WINDOW: this thread's error window, built on first use and kept.
ErrorWindow& error_window_get();

// Shows the error unless one is on screen (then WARN and drop it).
void show_error(std::string_view title, std::string_view message);
// Shows "Critical error!" with the message, replacing any error; dismissing it aborts the process.
void show_critical_error(std::string_view message);
// While an error waits for the user: brings its window to the front and returns true.
bool error_window_show_pending();

// The error window's text for a failed command's status.
std::string ipc_error_text(ipc::IpcStatus status);

}  // namespace skiv::gui
