#include "auth_window.hpp"

#include <fmt/format.h>

#include "build_config.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "main_window_ui.hpp"
#include "onboarding.hpp"
#include "register_skiv_cli.hpp"

namespace skiv::gui {

namespace {

thread_local std::unique_ptr<AuthWindow> auth_window_cell;

const Glib::ustring placeholder(team_placeholder.data(), team_placeholder.size());

void update_auth_bug_button() {
    set_bug_button_from_cache(*auth_window_get().toolbar.bug);
}

void auth_window_show_menu() {
    log::info(auth_window_target, "show_menu");
    auto& a = auth_window_get();
    popup_at_gear(*a.menu, *a.toolbar.gear);
}

void on_auth_bug_clicked() {
    const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
    window_open_url(url);
}

}  // namespace

AuthWindow init_auth_window(Gtk::Application* app) {
    AuthWindow a;
    auto* error = Gtk::make_managed<Gtk::Label>();
    error->set_halign(Gtk::ALIGN_CENTER);
    error->set_margin_top(80);
    error->set_name("auth_error");

    a.team_entry = Gtk::make_managed<Gtk::Entry>();
    a.team_entry->set_alignment(0.999);
    a.team_entry->set_placeholder_text(placeholder);
    a.team_entry->set_text(placeholder);
    a.team_entry->set_opacity(0.7);
    name_widget(*a.team_entry, "", "Team name");

    a.login_button = Gtk::make_managed<Gtk::Button>("Login  via  browser");
    a.login_button->set_margin_top(30);
    a.login_button->set_halign(Gtk::ALIGN_CENTER);
    name_widget(*a.login_button, "", "Login via browser");

    auto* suffix = Gtk::make_managed<Gtk::Label>(std::string(".") + build::access_domain);
    suffix->set_halign(Gtk::ALIGN_START);
    suffix->set_margin_start(2);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    row->set_halign(Gtk::ALIGN_CENTER);
    row->set_margin_top(50);
    row->add(*a.team_entry);
    row->add(*suffix);

    auto base = base_window_new(app);
    a.window = std::move(base.window);
    base.content->add(*row);
    base.content->add(*a.login_button);
    base.content->add(*error);

    a.toolbar = build_toolbar(&auth_window_show_menu);
    a.toolbar.bug->signal_clicked().connect(&on_auth_bug_clicked);
    show_bug_button(*a.toolbar.bug, false);
    base.content->add(*a.toolbar.box);

    auto* entry = a.team_entry;
    // The first press in the entry clears the placeholder, then reaches the entry as usual.
    entry->signal_button_press_event().connect(
        [](GdkEventButton*) {
            clear_team_placeholder();
            return false;
        },
        false);
    entry->signal_key_press_event().connect(
        [](GdkEventKey*) {
            clear_team_placeholder();
            return false;
        },
        false);
    entry->signal_activate().connect([entry] { open_enroll_url(entry->get_text()); });
    a.login_button->signal_clicked().connect([entry] { open_enroll_url(entry->get_text()); });

    a.menu = std::make_unique<Gtk::Menu>();
    auto* about = Gtk::make_managed<Gtk::MenuItem>("About Ostrel");
    about->signal_activate().connect(&show_about_window);
    a.menu->append(*about);
    return a;
}

AuthWindow& auth_window_get() {
    if (!auth_window_cell) {
        auth_window_cell = std::make_unique<AuthWindow>(init_auth_window(window_application()));
    }
    return *auth_window_cell;
}

void auth_window_show() {
    if (show_onboarding_if_needed()) return;
    log::info(auth_window_target, "show");
    refresh_auth_window();
    auth_window_get().window->show_all();
}

void auth_window_hide() {
    log::info(auth_window_target, "hide");
    auth_window_get().window->hide();
}

void refresh_auth_window() {
    set_team_entry_state();
    update_auth_bug_button();
}

void set_team_entry_state() {
    auto& a = auth_window_get();
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    if (!organization.empty()) {
        a.team_entry->set_text(organization);
        a.team_entry->set_sensitive(false);
        a.team_entry->set_name("auth_team_disable");
        a.login_button->set_can_focus(true);
        a.login_button->grab_focus();
    } else {
        a.team_entry->set_text(placeholder);
        a.team_entry->set_sensitive(true);
        a.team_entry->set_name("auth_team_enable");
    }
    a.team_entry->grab_focus();
}

void reset_team_entry() {
    auto& entry = *auth_window_get().team_entry;
    entry.set_text(placeholder);
    entry.set_opacity(0.7);
    entry.set_position(-1);
}

void set_auth_window_images(bool light) {
    set_toolbar_images(auth_window_get().toolbar, light);
}

void clear_team_placeholder() {
    auto& a = auth_window_get();
    if (a.team_entry->get_text() != placeholder) return;
    a.team_entry->set_opacity(1.0);
    a.team_entry->set_text("");
    a.login_button->set_sensitive(true);
}

void open_enroll_url(const Glib::ustring& text) {
    const std::string team = trim_unicode(text.raw());
    if (team.empty() || text == placeholder) return;
    const auto url = fmt::format("https://{}.{}/skiv", team, build::access_domain);
    log::info(auth_window_target, "Enroll url " + url);
    auth_window_get().window->hide();
    if (register_skiv_cli()) {
        main_window_reset_settings_enroll(url);
    } else {
        window_show_error("Registration error", "Cannot register 'skiv_cli' as browser callback.");
    }
}

}  // namespace skiv::gui
