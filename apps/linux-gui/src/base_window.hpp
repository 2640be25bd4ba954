#pragma once
// The frame shared by the main, login and IPC-error windows (fixed size, modal, a title bar that
// shows only the product image) and their toolbar (logo, feedback button, gear button).

#include <gtkmm.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "ipc_types.hpp"

namespace skiv::gui {

inline constexpr std::string_view base_window_target = "skiv_taskbar::base_window";

struct BaseWindow {
    std::unique_ptr<Gtk::Window> window;
    Gtk::Box* content = nullptr;  // empty vertical box, filled by the owner
};

// A hidden, modal, fixed-size window of app (when one is given); what closing it does is the
// owner's choice.
std::unique_ptr<Gtk::Window> modal_window_new(Gtk::Application* app);
// Closing only hides the window, which keeps its state for the next showing.
void hide_on_delete(Gtk::Window& window);

// A hidden frame window; joined to app when one is given.
BaseWindow base_window_new(Gtk::Application* app);

// Closing hides the window and keeps it; on CentOS it ends the process.
bool on_base_window_delete(Gtk::Window& window);

using GearCallback = void (*)();

struct Toolbar {
    Gtk::Box* box = nullptr;
    Gtk::Image* logo = nullptr;
    Gtk::Button* bug = nullptr;
    Gtk::Image* bug_image = nullptr;
    Gtk::Button* gear = nullptr;
    Gtk::Image* gear_image = nullptr;
};

// The toolbar row; the owner connects the bug button and places the box.
Toolbar build_toolbar(GearCallback gear_callback);

void set_toolbar_images(const Toolbar& toolbar, bool light);

// The feedback button is only visible and clickable while there is somewhere to send feedback.
void show_bug_button(Gtk::Button& bug, bool visible);
void set_bug_button_from_cache(Gtk::Button& bug);

// Pops a menu up below the gear button, its south-west corner at the button's south-east corner.
void popup_at_gear(Gtk::Menu& menu, Gtk::Button& gear);

// Widget name (the style-sheet id) and accessible name in one go.
void name_widget(Gtk::Widget& widget, const Glib::ustring& name, const Glib::ustring& accessible);

// ---- Services of the GTK-thread side -------------------------------------------------------
// The windows reach the application object, the utilities, the error window and the command
// results only through these, each a one-line forward to its owner.

Gtk::Application* window_application();
bool window_open_url(const std::string& url);
std::string window_image_path(std::string_view name);
std::string window_themed_image_path(std::string_view base, bool light);
bool window_is_centos();
void window_show_error(const std::string& title, const std::string& message);
void window_show_critical_error(const std::string& message);

enum class CommandResult {
    Register,
    Disconnect,
    SetModeDoh,
    SetModeSkiv,
    SetVirtualNetwork,
    LogoutReset
};
StatusCallback command_result(CommandResult which);
StatusCallback enroll_reset_result(std::string url);

}  // namespace skiv::gui
