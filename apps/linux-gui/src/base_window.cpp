#include "base_window.hpp"

#include <cstdlib>

#include "application.hpp"
#include "error_window.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "utility.hpp"

namespace skiv::gui {

namespace {

constexpr guint key_return = 65293;
constexpr guint key_space = 32;

void run_gear(Gtk::Button& gear, GearCallback callback) {
    gear.grab_focus();
    callback();
}

}  // namespace

void name_widget(Gtk::Widget& widget, const Glib::ustring& name, const Glib::ustring& accessible) {
    if (!name.empty()) widget.set_name(name);
    widget.get_accessible()->set_name(accessible);
}

std::unique_ptr<Gtk::Window> modal_window_new(Gtk::Application* app) {
    auto window = std::make_unique<Gtk::Window>();
    if (app != nullptr) app->add_window(*window);
    window->set_modal(true);
    window->set_resizable(false);
    return window;
}

void hide_on_delete(Gtk::Window& window) {
    window.signal_delete_event().connect([w = &window](GdkEventAny*) {
        w->hide();
        return true;
    });
}

BaseWindow base_window_new(Gtk::Application* app) {
    BaseWindow out;
    out.window = modal_window_new(app);
    auto& window = *out.window;
    window.set_default_size(380, 350);
    window.set_size_request(-1, 350);
    name_widget(window, "main", "Orvanta Ostrel");

    auto* headerbar = Gtk::make_managed<Gtk::Box>();
    headerbar->set_name("main_headerbar");
    auto* image = Gtk::make_managed<Gtk::Image>(window_image_path("Ostrel.png"));
    image->set_margin_top(30);
    name_widget(*image, "", "Ostrel");
    headerbar->set_center_widget(*image);
    window.set_titlebar(*headerbar);

    window.signal_delete_event().connect(
        [w = &window](GdkEventAny*) { return on_base_window_delete(*w); });

    out.content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    window.add(*out.content);
    return out;
}

bool on_base_window_delete(Gtk::Window& window) {
    if (!window_is_centos()) {
        window.hide();
        return true;
    }
    log::info(base_window_target, "Killing the GUI process");
    std::abort();
}

Toolbar build_toolbar(GearCallback gear_callback) {
    Toolbar t;
    t.logo = Gtk::make_managed<Gtk::Image>(window_image_path("SkivByOrvanta.light.png"));
    t.logo->set_margin_start(14);
    t.logo->set_margin_top(7);
    t.logo->set_margin_bottom(3);
    name_widget(*t.logo, "", "Orvanta SKIV");

    t.bug = Gtk::make_managed<Gtk::Button>();
    t.bug->set_margin_start(190);
    t.bug->set_margin_top(4);
    t.bug->set_margin_bottom(4);
    name_widget(*t.bug, "main_toolbar_button", "Send feedback");
    t.bug_image = Gtk::make_managed<Gtk::Image>(window_image_path("Bug.light.png"));
    t.bug->add(*t.bug_image);

    t.gear = Gtk::make_managed<Gtk::Button>();
    t.gear->set_margin_start(7);
    t.gear->set_margin_end(5);
    t.gear->set_margin_top(4);
    t.gear->set_margin_bottom(2);
    name_widget(*t.gear, "main_toolbar_button", "Menu");
    t.gear_image = Gtk::make_managed<Gtk::Image>(window_image_path("Gear.light.png"));
    t.gear->add(*t.gear_image);

    t.gear->signal_key_press_event().connect(
        [gear = t.gear, gear_callback](GdkEventKey* event) {
            if (event->keyval == key_return || event->keyval == key_space)
                run_gear(*gear, gear_callback);
            return false;
        },
        false);
    t.gear->signal_button_press_event().connect(
        [gear = t.gear, gear_callback](GdkEventButton*) {
            run_gear(*gear, gear_callback);
            return false;
        },
        false);

    t.box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    t.box->set_margin_top(20);
    t.box->set_name("main_toolbar");
    t.box->add(*t.logo);
    t.box->add(*t.bug);
    t.box->add(*t.gear);
    return t;
}

void set_toolbar_images(const Toolbar& toolbar, bool light) {
    toolbar.logo->set(window_themed_image_path("SkivByOrvanta", light));
    toolbar.bug_image->set(window_themed_image_path("Bug", light));
    toolbar.gear_image->set(window_themed_image_path("Gear", light));
}

void show_bug_button(Gtk::Button& bug, bool visible) {
    bug.set_opacity(visible ? 1.0 : 0.0);
    bug.set_sensitive(visible);
}

void set_bug_button_from_cache(Gtk::Button& bug) {
    const bool has_url = ipc_cache().with([](IpcCacheData& c) { return !c.support_url.empty(); });
    show_bug_button(bug, has_url);
}

void popup_at_gear(Gtk::Menu& menu, Gtk::Button& gear) {
    menu.show_all();
    menu.popup_at_widget(&gear, Gdk::GRAVITY_SOUTH_EAST, Gdk::GRAVITY_SOUTH_WEST, nullptr);
}

// ---- Services of the GTK-thread side -------------------------------------------------------

Gtk::Application* window_application() {
    return application_get().get();
}
bool window_open_url(const std::string& url) {
    return open_url(url);
}
std::string window_picture(const Result<std::string, std::string>& path) {
    if (path) return path.value();
    // GTK's missing-image picture stands in once the error is up.
    show_critical_error(path.error());
    return {};
}
std::string window_image_path(std::string_view name) {
    return window_picture(image_path(name));
}
std::string window_themed_image_path(std::string_view base, bool light) {
    return window_picture(themed_image_path(base, light));
}
bool window_is_centos() {
    return is_centos();
}
void window_show_error(const std::string& title, const std::string& message) {
    show_error(title, message);
}
void window_show_critical_error(const std::string& message) {
    show_critical_error(message);
}

StatusCallback command_result(CommandResult which) {
    switch (which) {
        case CommandResult::Register:
            return on_register_result;
        case CommandResult::Disconnect:
            return on_disconnect_result;
        case CommandResult::SetModeDoh:
            return on_set_mode_doh_result;
        case CommandResult::SetModeSkiv:
            return on_set_mode_skiv_result;
        case CommandResult::SetVirtualNetwork:
            return on_set_virtual_network_result;
        case CommandResult::LogoutReset:
            return on_logout_reset_result;
    }
    return ignore_ipc_reply;
}

StatusCallback enroll_reset_result(std::string url) {
    return [url = std::move(url)](ipc::IpcStatus status, IpcHandle handle) {
        on_enroll_reset_result(url, std::move(status), std::move(handle));
    };
}

}  // namespace skiv::gui
