#include "reauth_window.hpp"

#include <fmt/format.h>

#include "base_window.hpp"
#include "build_config.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "window_flags.hpp"

namespace skiv::gui {

namespace {

thread_local std::unique_ptr<ReauthWindow> reauth_window_cell;

void on_reauthenticate_clicked() {
    set_flag(REAUTH_REQUIRED, false);
    window_open_url(refresh_identity_url());
    reauth_window_hide();
}

Gtk::Label* label(const Glib::ustring& text, const Glib::ustring& name, int top) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_margin_top(top);
    l->set_margin_start(30);
    l->set_margin_end(30);
    name_widget(*l, name, text);
    return l;
}

}  // namespace

std::string refresh_identity_url() {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    return fmt::format("https://{}.{}/access/refresh-identity", organization, build::access_domain);
}

ReauthWindow reauth_window_new(Gtk::Application* app) {
    ReauthWindow r;
    r.window = modal_window_new(app);
    auto& window = *r.window;
    window.set_title("Orvanta Ostrel");
    window.set_size_request(380, 330);
    window.signal_delete_event().connect([w = &window](GdkEventAny*) {
        w->hide();
        set_flag(REAUTH_REQUIRED, false);
        return true;
    });

    auto* title = label("Re-Authentication is required", "reauth_required", 40);
    auto* description = label(
        "Your organization requires you re-authenticate before accessing the requested resource.",
        "reauth_description", 20);
    description->set_line_wrap(true);
    description->set_max_width_chars(40);
    description->set_size_request(100, 55);

    auto* button = Gtk::make_managed<Gtk::Button>("Re-Authenticate in browser");
    button->set_margin_top(30);
    button->set_halign(Gtk::ALIGN_CENTER);
    button->signal_clicked().connect(&on_reauthenticate_clicked);

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->add(*title);
    box->add(*description);
    box->add(*button);
    window.add(*box);
    return r;
}

ReauthWindow& reauth_window_get() {
    if (!reauth_window_cell) {
        reauth_window_cell =
            std::make_unique<ReauthWindow>(reauth_window_new(window_application()));
    }
    return *reauth_window_cell;
}

bool reauth_window_show() {
    if (!flag(REAUTH_REQUIRED)) return false;
    log::info(reauth_window_target, "show");
    auto& window = *reauth_window_get().window;
    window.hide();
    window.show_all();
    return true;
}

void reauth_window_hide() {
    if (flag(REAUTH_REQUIRED)) return;
    log::info(reauth_window_target, "Hiding ReAuth Window");
    reauth_window_get().window->hide();
}

}  // namespace skiv::gui
