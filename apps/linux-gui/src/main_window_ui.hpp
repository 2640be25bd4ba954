#pragma once
// The main window: the connect switch, the status texts, the organization, the toolbar and the
// gear menu, rebuilt for the service mode on every opening.

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base_window.hpp"
#include "ipc_types.hpp"

namespace skiv::gui {

struct MainWindow {
    std::unique_ptr<Gtk::Window> window;
    Gtk::Switch* main_switch = nullptr;
    Gtk::Label* main_status = nullptr;
    Gtk::Label* main_description = nullptr;
    Gtk::Button* main_organization = nullptr;
    Toolbar toolbar;
    // The menu and its fixed items live here (not managed) so that emptying the menu on every
    // opening keeps them.
    std::unique_ptr<Gtk::Menu> gear_menu;
    std::unique_ptr<Gtk::CheckMenuItem> menu_item_doh;
    std::unique_ptr<Gtk::CheckMenuItem> menu_item_skiv;
    std::unique_ptr<Gtk::CheckMenuItem> menu_item_posture;
    std::unique_ptr<Gtk::CheckMenuItem> menu_item_tunnel;
    std::unique_ptr<Gtk::MenuItem> menu_item_virtual_networks;
    std::unique_ptr<Gtk::Menu> virtual_networks_menu;
    std::unique_ptr<Gtk::MenuItem> menu_item_logout;
    std::unique_ptr<Gtk::Menu> logout_menu;
    std::unique_ptr<Gtk::MenuItem> menu_item_reauthenticate;
    std::unique_ptr<Gtk::MenuItem> menu_item_feedback;
    std::unique_ptr<Gtk::MenuItem> menu_item_about;
    std::optional<IpcHandle> ipc_handle;
};

MainWindow main_window_new(Gtk::Application* app);

// MAIN_WINDOW: this thread's main window, built on first use. Operations borrow it, shared or
// exclusive; a borrow that conflicts with a held one is a programming error and aborts.
template <bool Exclusive>
class MainWindowBorrow {
  public:
    MainWindowBorrow();
    ~MainWindowBorrow();
    MainWindowBorrow(const MainWindowBorrow&) = delete;
    MainWindowBorrow& operator=(const MainWindowBorrow&) = delete;
    MainWindow& operator*() const { return *window_; }
    MainWindow* operator->() const { return window_; }

  private:
    MainWindow* window_;
};
using MainWindowRef = MainWindowBorrow<false>;
using MainWindowMut = MainWindowBorrow<true>;
inline MainWindowRef main_window_get() {
    return {};
}
inline MainWindowMut main_window_get_mut() {
    return {};
}

void set_ipc_handle(MainWindow& w, IpcHandle handle);
IpcHandle clone_ipc_handle(const MainWindow& w);
IpcHandle main_window_clone_ipc_handle();
std::optional<settings::OperationMode> cached_operation_mode();

// Description shown with one point appended; an empty one stays empty.
void set_status_text(MainWindow& w, std::string_view status, std::string_view description);
// Callers raise SWITCH_UPDATE_SUPPRESSED around this.
void set_switch_state(MainWindow& w, bool on);
void update_organization(MainWindow& w);
void show_main_window(MainWindow& w);
void hide_main_window(MainWindow& w);
void set_main_window_images(MainWindow& w, bool light);

std::string internet_protected_markup();
std::string dns_protected_faster_markup();
std::string dns_not_enforced_markup();

void show_gear_menu(MainWindow& w);
void add_virtual_networks(MainWindow& w);

// Brings the about box to the front (the login and IPC-error windows' "About Ostrel").
void show_about_window();

// The login window's enrolment: reset the daemon's settings, then open the URL.
void main_window_reset_settings_enroll(const std::string& url);
void reset_settings_enroll(MainWindow& w, const std::string& url);

}  // namespace skiv::gui
