/*
 * Builds the main window's widgets inside a BaseWindow and connects them to handlers that turn
 * user actions into requests to the daemon through desktop_.ipc_handle(). The gear menu is rebuilt
 * from the IPC cache every time it opens: the fixed items are appended again, separators are made
 * anew, and the check items are set to the cached service mode. While show_gear_menu or
 * choose_mode sets check items, the desktop state's menu_update_suppressed flag makes the activate
 * handlers return, so only a user's click sends a request. The status markup texts are built at
 * the end of the file.
 */
#include "main_window.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <utility>

#include "command_results.hpp"
#include "core/debug.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "utility.hpp"

namespace skiv::gui {

namespace {

constexpr std::string_view blue = "#3030ff";

void info(std::string_view message) {
    log::info(main_window_target, message);
}

// The item's accessible object takes the item's visible label as its name.
void name_item(Gtk::MenuItem& item) {
    item.get_accessible()->set_name(item.get_label());
}

// Empty when the cache holds no operation mode.
std::optional<settings::OperationMode> cached_operation_mode() {
    return ipc_cache().with([](IpcCacheData& c) { return c.operation_mode; });
}

// The browser starts outside the lock: the link's reply handlers write the cache meanwhile.
void open_support_url() {
    const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
    open_url(url);
}

}  // namespace

// The toolbar gets on_gear_clicked bound to this window, so every click on the gear rebuilds and
// opens the gear menu.
MainWindow::MainWindow(Desktop& desktop)
    : BaseWindow(desktop), toolbar(desktop, sigc::mem_fun(*this, &MainWindow::on_gear_clicked)) {
    main_switch.set_margin_top(40);
    main_switch.set_margin_bottom(25);
    main_switch.set_size_request(140, 70);
    main_switch.set_halign(Gtk::ALIGN_CENTER);
    main_switch.set_valign(Gtk::ALIGN_CENTER);
    main_switch.set_active(false);
    name_widget(main_switch, "main_switch", "Connect");

    name_widget(main_status, "main_status", "Status");

    main_description.set_margin_top(10);
    main_description.set_margin_start(25);
    main_description.set_margin_end(25);
    main_description.set_line_wrap(true);
    main_description.set_halign(Gtk::ALIGN_CENTER);
    main_description.set_max_width_chars(25);
    main_description.set_size_request(-1, 55);
    main_description.set_justify(Gtk::JUSTIFY_CENTER);
    name_widget(main_description, "main_description", "Status description");

    main_organization.set_margin_top(45);
    main_organization.set_halign(Gtk::ALIGN_CENTER);
    main_organization.set_can_focus(false);
    name_widget(main_organization, "main_organization", "Organization");

    content_.add(main_switch);
    content_.add(main_status);
    content_.add(main_description);
    content_.add(main_organization);
    content_.add(toolbar);

    // Only these fixed items are named here; the virtual network items created later are not given
    // accessible names.
    for (Gtk::MenuItem* item : std::initializer_list<Gtk::MenuItem*>{
             &menu_item_doh, &menu_item_skiv, &menu_item_posture, &menu_item_tunnel,
             &menu_item_virtual_networks, &menu_item_logout, &menu_item_reauthenticate,
             &menu_item_feedback, &menu_item_about})
        name_item(*item);
    // The posture and tunnel entries stay ticked and insensitive, so they show the mode without
    // offering a choice.
    menu_item_posture.set_active(true);
    menu_item_posture.set_sensitive(false);
    menu_item_tunnel.set_active(true);
    menu_item_tunnel.set_sensitive(false);
    menu_item_virtual_networks.set_submenu(virtual_networks_menu);
    // The logout submenu is filled before it is attached to its item.
    build_logout_menu();
    menu_item_logout.set_submenu(logout_menu);

    // Fires on every change of the active property, including changes made by code.
    // on_switch_active_notify uses switch_update_suppressed to tell those apart.
    main_switch.property_active().signal_changed().connect(
        sigc::mem_fun(*this, &MainWindow::on_switch_active_notify));
    // Connected ahead of the default handler and returning true, so every press counts as handled
    // and the organization button does not react to a mouse click.
    main_organization.signal_button_press_event().connect([](GdkEventButton*) { return true; },
                                                          false);
    toolbar.bug.signal_clicked().connect(&open_support_url);
    gear_menu.signal_hide().connect([] { info("menu is hidden"); });
    menu_item_doh.signal_activate().connect(
        sigc::mem_fun(*this, &MainWindow::on_menu_item_doh_activate));
    menu_item_skiv.signal_activate().connect(
        sigc::mem_fun(*this, &MainWindow::on_menu_item_skiv_activate));
    menu_item_reauthenticate.signal_activate().connect(
        sigc::mem_fun(*this, &MainWindow::on_reauthenticate));
    menu_item_feedback.signal_activate().connect(
        sigc::mem_fun(*this, &MainWindow::on_menu_feedback));
    menu_item_about.signal_activate().connect(sigc::mem_fun(*this, &MainWindow::on_menu_about));
}

// Six insensitive rows form the confirmation text, with the empty ones as spacing; only the final
// Confirm logout item acts. Every item is managed, so logout_menu owns it.
void MainWindow::build_logout_menu() {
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
        logout_menu.append(*item);
    }
    auto* confirm = Gtk::make_managed<Gtk::MenuItem>("                   Confirm logout");
    name_widget(*confirm, "main_confirm_logout", "Confirm logout");
    confirm->signal_activate().connect(
        sigc::mem_fun(*this, &MainWindow::on_confirm_logout_activate));
    logout_menu.append(*confirm);
}

// The status is plain text; the description is Pango markup, for example dns_not_enforced_markup()
// shown with a final point. After set_markup the label's text is the markup itself, so comparing
// with markup skips an unchanged description.
void MainWindow::set_status_text(std::string_view status, std::string_view description) {
    // The daemon repeats its status, and a label given its own text again is laid out again.
    if (main_status.get_label().raw() != status)
        main_status.set_text(Glib::ustring(status.data(), status.size()));
    const std::string markup = description.empty() ? std::string() : std::string(description) + ".";
    if (main_description.get_label().raw() != markup) main_description.set_markup(markup);
}

// set_active runs on_switch_active_notify unless the caller raised switch_update_suppressed. A
// locked switch still follows the daemon but cannot be toggled by the user.
void MainWindow::set_switch_state(bool on) {
    main_switch.set_active(on);
    const bool locked = ipc_cache().with([](IpcCacheData& c) { return c.switch_locked; });
    main_switch.set_sensitive(!locked);
}

// Also updates the toolbar's bug button from the cache.
void MainWindow::update_organization() {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    main_organization.set_label(organization);
    toolbar.show_bug_button_from_cache();
}

// Removing the children only detaches them: the fixed items are window members and survive, and
// the separators are managed and made anew. Resulting order: the mode items (DoH and SKIV, plus
// Virtual Networks when any exist; or posture; or tunnel; or none without a cached mode), a
// separator, logout unless the organization is locked, re-authenticate, a separator, feedback when
// a support URL is cached, and about.
void MainWindow::show_gear_menu() {
    for (auto* child : gear_menu.get_children()) gear_menu.remove(*child);

    const auto mode = cached_operation_mode();
    log::info(main_window_target, fmt::format("operation_mode {}", dbg(mode)));
    auto& state = desktop_.state();
    using M = settings::ServiceMode;
    if (mode && (mode->kind() == M::DnsOverHttps || mode->kind() == M::SkivWithDnsOverHttps)) {
        const bool skiv = mode->kind() == M::SkivWithDnsOverHttps;
        info(skiv ? "set_active_skiv" : "set_active_doh");
        // set_active emits activate on a check item, and the raised flag makes the DoH and SKIV
        // handlers return, so opening the menu sends no mode request. With SKIV cached, for
        // example, DoH ends up unticked and clickable while SKIV is ticked and insensitive, so
        // only the other mode can be picked.
        state.menu_update_suppressed = true;
        menu_item_doh.set_active(!skiv);
        menu_item_doh.set_sensitive(skiv);
        menu_item_skiv.set_active(skiv);
        menu_item_skiv.set_sensitive(!skiv);
        menu_item_virtual_networks.set_sensitive(skiv);
        state.menu_update_suppressed = false;
        add_virtual_networks();
    } else if (mode && mode->kind() == M::PostureOnly) {
        gear_menu.append(menu_item_posture);
    } else if (mode && mode->kind() == M::TunnelOnly) {
        gear_menu.append(menu_item_tunnel);
    }

    gear_menu.append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    const auto [organization_locked, has_support_url] = ipc_cache().with(
        [](IpcCacheData& c) { return std::pair(c.organization_locked, !c.support_url.empty()); });
    if (!organization_locked) gear_menu.append(menu_item_logout);
    gear_menu.append(menu_item_reauthenticate);
    gear_menu.append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    if (has_support_url) gear_menu.append(menu_item_feedback);
    gear_menu.append(menu_item_about);
    toolbar.popup_at_gear(gear_menu);
}

// Appends DoH and SKIV, then Virtual Networks only when the cache holds a non-empty list. The
// submenu is emptied before it is refilled.
void MainWindow::add_virtual_networks() {
    gear_menu.append(menu_item_doh);
    gear_menu.append(menu_item_skiv);
    info("add_virtual_networks");
    for (auto* child : virtual_networks_menu.get_children()) virtual_networks_menu.remove(*child);

    const auto list = ipc_cache().with([](IpcCacheData& c) { return c.virtual_networks; });
    if (!list || list->virtual_networks.empty()) return;
    gear_menu.append(menu_item_virtual_networks);
    const auto mode = cached_operation_mode();
    menu_item_virtual_networks.set_sensitive(
        mode && mode->kind() == settings::ServiceMode::SkivWithDnsOverHttps);

    for (const auto& network : list->virtual_networks) {
        log::info(main_window_target, fmt::format("virtual_network: {}", dbg(network.name)));
        auto* item = Gtk::make_managed<Gtk::CheckMenuItem>(network.name);
        // The current network is ticked and made insensitive so that it cannot be picked again.
        if (list->selected_virtual_network_id == network.id) {
            log::info(main_window_target,
                      fmt::format("selected virtual_network: {}", dbg(network.name)));
            item->set_active(true);
            item->set_sensitive(false);
        }
        // The handler passes only the item's label, which on_virtual_network_selected maps back to
        // an id.
        item->signal_activate().connect(
            [this, item] { on_virtual_network_selected(item->get_label()); });
        virtual_networks_menu.append(*item);
    }
}

void MainWindow::choose_mode(Gtk::CheckMenuItem& chosen, Gtk::CheckMenuItem& other,
                             bool virtual_networks, settings::ServiceMode mode,
                             StatusCallback result) {
    auto& state = desktop_.state();
    // chosen is made insensitive so the same choice cannot be sent twice. The flag makes the
    // activate that unticking other emits return at once in its handler.
    chosen.set_sensitive(false);
    state.menu_update_suppressed = true;
    other.set_active(false);
    other.set_sensitive(true);
    menu_item_virtual_networks.set_sensitive(virtual_networks);
    state.menu_update_suppressed = false;
    send_set_mode(desktop_.ipc_handle(), mode, std::move(result));
}

// ---- Handlers ---------------------------------------------------------------------------------

void MainWindow::on_switch_active_notify() {
    // Ignores changes made by set_switch_state under the flag. Otherwise a new position sends a
    // registration, and the off position sends a disconnect.
    if (desktop_.state().switch_update_suppressed) return;
    main_switch.grab_focus();
    info("switch_connect_active_notify");
    const auto handle = desktop_.ipc_handle();
    if (main_switch.get_active()) {
        info("toggle active, register");
        send_new_registration(handle, on_register_result);
    } else {
        info("toggle !active, disconnect");
        send_disconnect(handle, on_disconnect_result);
    }
}

void MainWindow::on_gear_clicked() {
    show_gear_menu();
}

void MainWindow::on_menu_item_doh_activate() {
    if (desktop_.state().menu_update_suppressed) return;
    info("menu_item_doh.connect_activate");
    // Activate fires on untick too; only a tick goes on to a mode change, and an untick returns
    // here.
    if (!menu_item_doh.get_active()) return;
    info("menu DoH clicked");
    info("set_inactive_skiv");
    choose_mode(menu_item_doh, menu_item_skiv, false, settings::ServiceMode::DnsOverHttps,
                on_set_mode_doh_result);
}

void MainWindow::on_menu_item_skiv_activate() {
    if (desktop_.state().menu_update_suppressed) return;
    info("menu_item_skiv.connect_activate");
    if (!menu_item_skiv.get_active()) return;
    info("menu SKIV clicked");
    info("set_inactive_doh");
    choose_mode(menu_item_skiv, menu_item_doh, true, settings::ServiceMode::SkivWithDnsOverHttps,
                on_set_mode_skiv_result);
}

// Matches by display name, so when two networks share a name the first one's id is sent. A name no
// longer in the cache sends nothing.
void MainWindow::on_virtual_network_selected(const Glib::ustring& label) {
    auto id = ipc_cache().with([&](IpcCacheData& c) -> std::optional<std::string> {
        if (!c.virtual_networks) return std::nullopt;
        for (const auto& network : c.virtual_networks->virtual_networks) {
            if (network.name == label.raw()) return network.id.to_string();
        }
        return std::nullopt;
    });
    if (!id) return;
    send_set_virtual_network(desktop_.ipc_handle(), std::move(*id), on_set_virtual_network_result);
}

void MainWindow::on_confirm_logout_activate() {
    info("menu logout");
    // The team entry is reset before the daemon is asked to reset its settings.
    desktop_.reset_team_entry();
    send_reset_settings(desktop_.ipc_handle(), on_logout_reset_result);
}

void MainWindow::on_reauthenticate() {
    info("reauthenticate");
    open_refresh_identity_page();
}

void MainWindow::on_menu_feedback() {
    info("menu_item_feedback");
    open_support_url();
}

void MainWindow::on_menu_about() {
    info("menu about");
    desktop_.show_about();
}

// ---- Texts ------------------------------------------------------------------------------------

std::string internet_protected_markup() {
    // Returns Pango markup with the key word in blue; set_status_text appends the final point.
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

}  // namespace skiv::gui
