/*
 * Keeps one MainWindow for each thread in a cell, created on the first borrow, and hands it out
 * through MainWindowBorrow objects that abort on conflicting use: an exclusive borrow excludes
 * every other borrow, and shared borrows exclude only an exclusive one. main_window_new builds the
 * widgets and connects them to free handlers. The handlers that need the window borrow it while
 * they run and send requests to the daemon through its IPC handle. The MENU_UPDATE_SUPPRESSED and
 * SWITCH_UPDATE_SUPPRESSED flags make handlers return when code, not the user, changes a widget,
 * before they would borrow. set_ipc_handle must run before any request, because clone_ipc_handle
 * aborts without a handle.
 */
#include "main_window_ui.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "about_window.hpp"
#include "auth_window.hpp"
#include "ipc.hpp"
#include "json/debug.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "reauth_window.hpp"
#include "window_flags.hpp"

namespace skiv::gui {

namespace {

constexpr std::string_view blue = "#3030ff";

void info(std::string_view message) {
    log::info(main_window_target, message);
}

// MAIN_WINDOW and its borrow state.
struct MainWindowCell {
    // Created lazily by main_window_cell_get.
    std::unique_ptr<MainWindow> window;
    // Number of shared borrows now alive.
    int shared = 0;
    // Set while an exclusive borrow is alive.
    bool exclusive = false;
};
// Being thread_local, each thread sees its own cell and would build its own window on first use.
thread_local MainWindowCell main_window_cell;

// Builds the window the first time, using the application returned by window_application().
MainWindow& main_window_cell_get() {
    if (!main_window_cell.window) {
        main_window_cell.window =
            std::make_unique<MainWindow>(main_window_new(window_application()));
    }
    return *main_window_cell.window;
}

// The items live in unique_ptrs rather than being managed, so removing them from a menu on each
// opening keeps them for the next one; their accessible name is their label.
std::unique_ptr<Gtk::MenuItem> menu_item(const Glib::ustring& label) {
    auto item = std::make_unique<Gtk::MenuItem>(label);
    item->get_accessible()->set_name(label);
    return item;
}

std::unique_ptr<Gtk::CheckMenuItem> check_item(const Glib::ustring& label) {
    auto item = std::make_unique<Gtk::CheckMenuItem>(label);
    item->get_accessible()->set_name(label);
    return item;
}

// Needs the IPC handle set, because clone_ipc_handle aborts otherwise.
void switch_connect_active_notify(MainWindow& w) {
    info("switch_connect_active_notify");
    const auto handle = clone_ipc_handle(w);
    if (w.main_switch->get_active()) {
        info("toggle active, register");
        send_new_registration(handle, command_result(CommandResult::Register));
    } else {
        info("toggle !active, disconnect");
        send_disconnect(handle, command_result(CommandResult::Disconnect));
    }
}

// Takes the exclusive borrow. If the switch changes while another borrow is held and the flag is
// not raised, this borrow aborts with "borrowed twice".
void on_switch_active_notify() {
    if (flag(SWITCH_UPDATE_SUPPRESSED)) return;
    MainWindowMut w;
    w->main_switch->grab_focus();
    switch_connect_active_notify(*w);
}

// Opens the cached support URL from inside the cache access.
void open_support_url() {
    ipc_cache().with([](IpcCacheData& c) { return window_open_url(c.support_url); });
}

void on_main_bug_clicked() {
    open_support_url();
}

// Holds the exclusive borrow for all of show_gear_menu, so any activate handler that it triggers
// must return before borrowing.
void on_gear_clicked() {
    MainWindowMut w;
    show_gear_menu(*w);
}

// Ticks `chosen`, unticks `other` and asks the daemon for the chosen mode.
void choose_mode(MainWindow& w, Gtk::CheckMenuItem& chosen, Gtk::CheckMenuItem& other,
                 bool virtual_networks, settings::ServiceMode mode, CommandResult result) {
    chosen.set_sensitive(false);
    // Unticking other emits its activate; the raised flag makes that handler return before it
    // borrows again or logs.
    set_flag(MENU_UPDATE_SUPPRESSED, true);
    other.set_active(false);
    other.set_sensitive(true);
    w.menu_item_virtual_networks->set_sensitive(virtual_networks);
    set_flag(MENU_UPDATE_SUPPRESSED, false);
    send_set_mode(clone_ipc_handle(w), mode, command_result(result));
}

// Activate also fires on untick; only a tick goes on.
void on_menu_skiv_clicked(MainWindow& w) {
    if (!w.menu_item_skiv->get_active()) return;
    info("menu SKIV clicked");
    info("set_inactive_doh");
    choose_mode(w, *w.menu_item_skiv, *w.menu_item_doh, true,
                settings::ServiceMode::SkivWithDnsOverHttps, CommandResult::SetModeSkiv);
}

void on_menu_doh_clicked(MainWindow& w) {
    if (!w.menu_item_doh->get_active()) return;
    info("menu DoH clicked");
    info("set_inactive_skiv");
    choose_mode(w, *w.menu_item_doh, *w.menu_item_skiv, false, settings::ServiceMode::DnsOverHttps,
                CommandResult::SetModeDoh);
}

// Checks the flag before borrowing, so an activate fired inside show_gear_menu's exclusive borrow
// returns instead of aborting. A shared borrow is enough here because choose_mode only changes
// widgets and sends a request.
void on_menu_item_doh_activate() {
    if (flag(MENU_UPDATE_SUPPRESSED)) return;
    info("menu_item_doh.connect_activate");
    MainWindowRef w;
    on_menu_doh_clicked(*w);
}

void on_menu_item_skiv_activate() {
    if (flag(MENU_UPDATE_SUPPRESSED)) return;
    info("menu_item_skiv.connect_activate");
    MainWindowRef w;
    on_menu_skiv_clicked(*w);
}

// Looks up the id by display name, so a duplicate name resolves to the first match and an unknown
// name sends nothing. The window is borrowed only to clone the handle.
void on_virtual_network_selected(const Glib::ustring& label) {
    auto id = ipc_cache().with([&](IpcCacheData& c) -> std::optional<std::string> {
        if (!c.virtual_networks) return std::nullopt;
        for (const auto& network : c.virtual_networks->virtual_networks) {
            if (network.name == label.raw()) return network.id.to_string();
        }
        return std::nullopt;
    });
    if (!id) return;
    send_set_virtual_network(main_window_clone_ipc_handle(), std::move(*id),
                             command_result(CommandResult::SetVirtualNetwork));
}

void confirm_logout(MainWindow& w) {
    info("menu logout");
    // The team entry is reset before the reset request goes out.
    reset_team_entry();
    send_reset_settings(clone_ipc_handle(w), command_result(CommandResult::LogoutReset));
}

void on_confirm_logout_activate() {
    MainWindowRef w;
    confirm_logout(*w);
}

void reauthenticate() {
    info("reauthenticate");
    window_open_url(refresh_identity_url());
}

void on_menu_feedback() {
    info("menu_item_feedback");
    open_support_url();
}

void on_menu_about() {
    info("menu about");
    show_about_window();
}

// The six rows are managed by the menu and insensitive; only Confirm logout acts. The returned
// menu is owned by the window through logout_menu.
std::unique_ptr<Gtk::Menu> build_logout_menu() {
    auto menu = std::make_unique<Gtk::Menu>();
    const std::pair<const char*, const char*> rows[] = {
        {"Are you sure you want to logout", "main_confirm_logout_question"},
        {"from Orvanta Ostrel?", "main_confirm_logout_question"},
        {"", "main_confirm_logout_question"},
        {"After the logout, you will be disassociated", "main_confirm_logout_info"},
        {"from Orvanta Ostrel.", "main_confirm_logout_info"},
        {"", "main_confirm_logout_info"},
    };
    for (const auto& [text, name] : rows) {
        auto* item = Gtk::make_managed<Gtk::MenuItem>(text);
        item->set_name(name);
        item->set_sensitive(false);
        menu->append(*item);
    }
    auto* confirm = Gtk::make_managed<Gtk::MenuItem>("                   Confirm logout");
    name_widget(*confirm, "main_confirm_logout", "Confirm logout");
    confirm->signal_activate().connect(&on_confirm_logout_activate);
    menu->append(*confirm);
    return menu;
}

}  // namespace

// The cell is filled before the check, so even a first borrow builds the window. Example: with one
// shared borrow alive (shared 1), an exclusive borrow aborts, while another shared borrow raises
// shared to 2.
template <bool Exclusive>
MainWindowBorrow<Exclusive>::MainWindowBorrow() : window_(&main_window_cell_get()) {
    auto& cell = main_window_cell;
    if (cell.exclusive || (Exclusive && cell.shared > 0)) {
        log::error(main_window_target, "MAIN_WINDOW borrowed twice");
        std::abort();
    }
    if (Exclusive) {
        cell.exclusive = true;
    } else {
        ++cell.shared;
    }
}

template <bool Exclusive>
MainWindowBorrow<Exclusive>::~MainWindowBorrow() {
    // Undoes only the mark that the constructor set.
    if (Exclusive) {
        main_window_cell.exclusive = false;
    } else {
        --main_window_cell.shared;
    }
}

// Explicit instantiations of both kinds, whose members are defined only in this file.
template class MainWindowBorrow<false>;
template class MainWindowBorrow<true>;

// Managed widgets belong to their containers, while menus and menu items sit in unique_ptrs of w.
// The handlers are free functions that capture nothing of w, so returning w by value leaves no
// handler pointing at the local.
MainWindow main_window_new(Gtk::Application* app) {
    MainWindow w;
    auto base = base_window_new(app);
    w.window = std::move(base.window);

    w.main_switch = Gtk::make_managed<Gtk::Switch>();
    w.main_switch->set_margin_top(40);
    w.main_switch->set_margin_bottom(25);
    w.main_switch->set_size_request(140, 70);
    w.main_switch->set_halign(Gtk::ALIGN_CENTER);
    w.main_switch->set_valign(Gtk::ALIGN_CENTER);
    w.main_switch->set_active(false);
    name_widget(*w.main_switch, "main_switch", "Connect");

    w.main_status = Gtk::make_managed<Gtk::Label>("Disconnected");
    name_widget(*w.main_status, "main_status", "Status");

    w.main_description = Gtk::make_managed<Gtk::Label>();
    w.main_description->set_margin_top(10);
    w.main_description->set_margin_start(25);
    w.main_description->set_margin_end(25);
    w.main_description->set_line_wrap(true);
    w.main_description->set_halign(Gtk::ALIGN_CENTER);
    w.main_description->set_max_width_chars(25);
    w.main_description->set_size_request(-1, 55);
    w.main_description->set_justify(Gtk::JUSTIFY_CENTER);
    name_widget(*w.main_description, "main_description", "Status description");

    w.main_organization = Gtk::make_managed<Gtk::Button>();
    w.main_organization->set_margin_top(45);
    w.main_organization->set_halign(Gtk::ALIGN_CENTER);
    w.main_organization->set_can_focus(false);
    name_widget(*w.main_organization, "main_organization", "Organization");

    // The gear callback borrows the window, so it works only once the window sits in the cell.
    w.toolbar = build_toolbar(&on_gear_clicked);

    base.content->add(*w.main_switch);
    base.content->add(*w.main_status);
    base.content->add(*w.main_description);
    base.content->add(*w.main_organization);
    base.content->add(*w.toolbar.box);

    w.gear_menu = std::make_unique<Gtk::Menu>();
    w.menu_item_doh = check_item("Gateway with DoH");
    w.menu_item_skiv = check_item("Gateway with SKIV");
    w.menu_item_posture = check_item("Device Information Only");
    w.menu_item_posture->set_active(true);
    w.menu_item_posture->set_sensitive(false);
    w.menu_item_tunnel = check_item("SWG without DNS");
    w.menu_item_tunnel->set_active(true);
    w.menu_item_tunnel->set_sensitive(false);
    w.menu_item_virtual_networks = menu_item("       Virtual Networks");
    w.virtual_networks_menu = std::make_unique<Gtk::Menu>();
    w.menu_item_virtual_networks->set_submenu(*w.virtual_networks_menu);
    w.menu_item_logout = menu_item("Logout from Ostrel");
    w.logout_menu = build_logout_menu();
    w.menu_item_logout->set_submenu(*w.logout_menu);
    w.menu_item_reauthenticate = menu_item("Re-authenticate session");
    w.menu_item_feedback = menu_item("Send feedback");
    w.menu_item_about = menu_item("About Ostrel");

    w.main_switch->property_active().signal_changed().connect(&on_switch_active_notify);
    // Connected ahead of the default handler and returning true, so a press on the organization
    // button is swallowed.
    w.main_organization->signal_button_press_event().connect([](GdkEventButton*) { return true; },
                                                             false);
    w.toolbar.bug->signal_clicked().connect(&on_main_bug_clicked);
    w.gear_menu->signal_hide().connect([] { info("menu is hidden"); });
    w.menu_item_doh->signal_activate().connect(&on_menu_item_doh_activate);
    w.menu_item_skiv->signal_activate().connect(&on_menu_item_skiv_activate);
    w.menu_item_reauthenticate->signal_activate().connect(&reauthenticate);
    w.menu_item_feedback->signal_activate().connect(&on_menu_feedback);
    w.menu_item_about->signal_activate().connect(&on_menu_about);
    return w;
}

// Must run before any request is sent; each request gets its own copy of the handle.
void set_ipc_handle(MainWindow& w, IpcHandle handle) {
    w.ipc_handle = std::move(handle);
}

// Aborts when no handle has been set.
IpcHandle clone_ipc_handle(const MainWindow& w) {
    if (!w.ipc_handle) {
        log::error(main_window_target, "No IPC handle on the main window");
        std::abort();
    }
    return *w.ipc_handle;
}

// Takes a shared borrow, so it must not run while an exclusive borrow is held.
IpcHandle main_window_clone_ipc_handle() {
    MainWindowRef w;
    return clone_ipc_handle(*w);
}

std::optional<settings::OperationMode> cached_operation_mode() {
    return ipc_cache().with([](IpcCacheData& c) { return c.operation_mode; });
}

// Both labels are set on every call. The description gets a point appended and is read as Pango
// markup.
void set_status_text(MainWindow& w, std::string_view status, std::string_view description) {
    w.main_status->set_text(Glib::ustring(status.data(), status.size()));
    w.main_description->set_markup(
        description.empty() ? Glib::ustring() : Glib::ustring(std::string(description) + "."));
}

// set_active runs on_switch_active_notify unless SWITCH_UPDATE_SUPPRESSED is raised.
void set_switch_state(MainWindow& w, bool on) {
    w.main_switch->set_active(on);
    const bool locked = ipc_cache().with([](IpcCacheData& c) { return c.switch_locked; });
    w.main_switch->set_sensitive(!locked);
}

void update_organization(MainWindow& w) {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    w.main_organization->set_label(organization);
    set_bug_button_from_cache(*w.toolbar.bug);
}

void show_main_window(MainWindow& w) {
    w.window->show_all();
}
void hide_main_window(MainWindow& w) {
    w.window->hide();
}
void set_main_window_images(MainWindow& w, bool light) {
    set_toolbar_images(w.toolbar, light);
}

std::string internet_protected_markup() {
    return fmt::format("Your internet is <span foreground='{}' weight='400'>protected</span>",
                       blue);
}

std::string dns_protected_faster_markup() {
    return fmt::format(
        "Your DNS queries are <span foreground='{0}' weight='400' "
        "line-height='1.1px'>protected</span> "
        "and <span foreground='{0}' weight='400'>faster</span>",
        blue);
}

std::string dns_not_enforced_markup() {
    return fmt::format("DNS policies are <span foreground='{}' weight='400'>not enforced</span>",
                       blue);
}

// Called under on_gear_clicked's exclusive borrow. The separators are managed and made anew each
// time, while the items owned by w survive being removed. Logout is left out when the organization
// is locked, and feedback when no support URL is cached.
void show_gear_menu(MainWindow& w) {
    auto& menu = *w.gear_menu;
    for (auto* child : menu.get_children()) menu.remove(*child);

    const auto mode = cached_operation_mode();
    log::info(main_window_target, fmt::format("operation_mode {}", dbg(mode)));
    using M = settings::ServiceMode;
    if (mode && (mode->mode == M::DnsOverHttps || mode->mode == M::SkivWithDnsOverHttps)) {
        const bool skiv = mode->mode == M::SkivWithDnsOverHttps;
        info(skiv ? "set_active_skiv" : "set_active_doh");
        // set_active emits activate; with the flag raised, the DoH and SKIV handlers return before
        // taking a shared borrow, which would abort under the exclusive one held here.
        set_flag(MENU_UPDATE_SUPPRESSED, true);
        w.menu_item_doh->set_active(!skiv);
        w.menu_item_doh->set_sensitive(skiv);
        w.menu_item_skiv->set_active(skiv);
        w.menu_item_skiv->set_sensitive(!skiv);
        w.menu_item_virtual_networks->set_sensitive(skiv);
        set_flag(MENU_UPDATE_SUPPRESSED, false);
        add_virtual_networks(w);
    } else if (mode && mode->mode == M::PostureOnly) {
        menu.append(*w.menu_item_posture);
    } else if (mode && mode->mode == M::TunnelOnly) {
        menu.append(*w.menu_item_tunnel);
    }

    menu.append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    const auto [organization_locked, has_support_url] = ipc_cache().with(
        [](IpcCacheData& c) { return std::pair(c.organization_locked, !c.support_url.empty()); });
    if (!organization_locked) menu.append(*w.menu_item_logout);
    menu.append(*w.menu_item_reauthenticate);
    menu.append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    if (has_support_url) menu.append(*w.menu_item_feedback);
    menu.append(*w.menu_item_about);
    popup_at_gear(menu, *w.toolbar.gear);
}

// Appends DoH and SKIV, and Virtual Networks only for a non-empty cached list. The submenu is
// emptied first, and the current network is ticked and made insensitive.
void add_virtual_networks(MainWindow& w) {
    w.gear_menu->append(*w.menu_item_doh);
    w.gear_menu->append(*w.menu_item_skiv);
    info("add_virtual_networks");
    auto& submenu = *w.virtual_networks_menu;
    for (auto* child : submenu.get_children()) submenu.remove(*child);

    const auto list = ipc_cache().with([](IpcCacheData& c) { return c.virtual_networks; });
    if (!list || list->virtual_networks.empty()) return;
    w.gear_menu->append(*w.menu_item_virtual_networks);
    const auto mode = cached_operation_mode();
    w.menu_item_virtual_networks->set_sensitive(
        mode && mode->mode == settings::ServiceMode::SkivWithDnsOverHttps);

    for (const auto& network : list->virtual_networks) {
        log::info(main_window_target, fmt::format("virtual_network: {}", dbg(network.name)));
        auto* item = Gtk::make_managed<Gtk::CheckMenuItem>(network.name);
        if (list->selected_virtual_network_id == network.id) {
            log::info(main_window_target,
                      fmt::format("selected virtual_network: {}", dbg(network.name)));
            item->set_active(true);
            item->set_sensitive(false);
        }
        // Captures only the item; when activated, the network is looked up by the item's label.
        item->signal_activate().connect([item] { on_virtual_network_selected(item->get_label()); });
        submenu.append(*item);
    }
}

void show_about_window() {
    auto& about = about_window_get();
    // Hiding first means an about window that is already shown is shown afresh by show_all.
    about.window->hide();
    about.window->show_all();
}

void main_window_reset_settings_enroll(const std::string& url) {
    // Takes the exclusive borrow, so it must not run while any other borrow is held.
    MainWindowMut w;
    reset_settings_enroll(*w, url);
}

void reset_settings_enroll(MainWindow& w, const std::string& url) {
    info("reset_settings_enroll");
    // The request needs the IPC handle, and its result handler is built from url.
    send_reset_settings(clone_ipc_handle(w), enroll_reset_result(url));
}

}  // namespace skiv::gui
