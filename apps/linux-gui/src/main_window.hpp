#pragma once
// The main window: the connect switch, the status texts, the organization, the toolbar and the
// gear menu, rebuilt for the service mode on every opening.

#include <gtkmm.h>

#include <string>
#include <string_view>

#include "base_window.hpp"

namespace skiv::gui {

class MainWindow : public BaseWindow {
  public:
    explicit MainWindow(Desktop& desktop);

    // Description shown with one point appended; an empty one stays empty.
    void set_status_text(std::string_view status, std::string_view description);
    // Moves the switch; callers raise switch_update_suppressed around this.
    void set_switch_state(bool on);
    void update_organization();
    void show_gear_menu();

    Gtk::Switch main_switch;
    Gtk::Label main_status{"Disconnected"};
    Gtk::Label main_description;
    Gtk::Button main_organization;
    Toolbar toolbar;
    // The menu's fixed items are kept out of it (not managed), so that emptying the menu on every
    // opening keeps them.
    Gtk::Menu gear_menu;
    Gtk::CheckMenuItem menu_item_doh{"Gateway with DoH"};
    Gtk::CheckMenuItem menu_item_skiv{"Gateway with SKIV"};
    Gtk::CheckMenuItem menu_item_posture{"Device Information Only"};
    Gtk::CheckMenuItem menu_item_tunnel{"SWG without DNS"};
    Gtk::MenuItem menu_item_virtual_networks{"       Virtual Networks"};
    Gtk::Menu virtual_networks_menu;
    Gtk::MenuItem menu_item_logout{"Logout from Ostrel"};
    Gtk::Menu logout_menu;
    Gtk::MenuItem menu_item_reauthenticate{"Re-authenticate session"};
    Gtk::MenuItem menu_item_feedback{"Send feedback"};
    Gtk::MenuItem menu_item_about{"About Ostrel"};

  private:
    void build_logout_menu();
    void add_virtual_networks();
    // Ticks `chosen`, unticks `other` and asks the daemon for the chosen mode.
    void choose_mode(Gtk::CheckMenuItem& chosen, Gtk::CheckMenuItem& other, bool virtual_networks,
                     settings::ServiceMode mode, StatusCallback result);

    void on_switch_active_notify();
    void on_gear_clicked();
    void on_menu_item_doh_activate();
    void on_menu_item_skiv_activate();
    void on_virtual_network_selected(const Glib::ustring& label);
    void on_confirm_logout_activate();
    void on_reauthenticate();
    void on_menu_feedback();
    void on_menu_about();
};

std::string internet_protected_markup();
std::string dns_protected_faster_markup();
std::string dns_not_enforced_markup();

}  // namespace skiv::gui
