/*
 * Shares helpers and two widgets among the windows: naming, making modal, hide-on-close, opening
 * the identity refresh page, the Toolbar row and the BaseWindow frame. The Toolbar sends a gear
 * click, or Return or Space on the gear, to the owner's slot after the gear takes focus, and it
 * swaps its three pictures on the desktop's theme signal. BaseWindow puts only the title image in
 * its header bar and leaves content_ for the subclass. Closing it hides it, except on CentOS,
 * where the process is aborted after the log is drained.
 */
#include "base_window.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "build_config.hpp"

#include "ipc.hpp"
#include "log_files/log.hpp"
#include "utility.hpp"

namespace skiv::gui {

namespace {

// Keyvals compared with the key event's keyval in on_gear_key.
constexpr guint key_return = 65293;
constexpr guint key_space = 32;

}  // namespace

bool open_refresh_identity_page() {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    const auto url = portal_url(organization, "/access/refresh-identity");
    if (!url) {
        log::error(utility_target, "Invalid url " + url.error());
        return false;
    }
    return open_url(*url);
}

void name_widget(Gtk::Widget& widget, const Glib::ustring& name, const Glib::ustring& accessible) {
    // An empty name leaves the widget's current name alone, so only the accessible name changes.
    if (!name.empty()) widget.set_name(name);
    widget.get_accessible()->set_name(accessible);
}

void make_modal(Gtk::Window& window, Desktop& desktop) {
    desktop.application()->add_window(window);
    window.set_modal(true);
    window.set_resizable(false);
}

void hide_on_delete(Gtk::Window& window) {
    // Returning true stops GTK's default handler from destroying the window; the captured pointer
    // lives no longer than the window's own signal.
    window.signal_delete_event().connect([w = &window](GdkEventAny*) {
        w->hide();
        return true;
    });
}

// ---- Toolbar ----------------------------------------------------------------------------------

Toolbar::Toolbar(Desktop& desktop, sigc::slot<void()> on_gear)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), desktop_(desktop), on_gear_(std::move(on_gear)) {
    logo.set(desktop_.picture("SkivByOrvanta.light.png"));
    logo.set_margin_start(14);
    logo.set_margin_top(7);
    logo.set_margin_bottom(3);
    name_widget(logo, "", "Orvanta SKIV");

    bug.set_margin_start(190);
    bug.set_margin_top(4);
    bug.set_margin_bottom(4);
    name_widget(bug, "main_toolbar_button", "Send feedback");
    bug_image.set(desktop_.picture("Bug.light.png"));
    bug.add(bug_image);

    gear.set_margin_start(7);
    gear.set_margin_end(5);
    gear.set_margin_top(4);
    gear.set_margin_bottom(2);
    name_widget(gear, "main_toolbar_button", "Menu");
    gear_image.set(desktop_.picture("Gear.light.png"));
    gear.add(gear_image);

    // Connected with false so these handlers run before the button's own; both return false, so
    // the button still gets the event afterwards.
    gear.signal_key_press_event().connect(sigc::mem_fun(*this, &Toolbar::on_gear_key), false);
    gear.signal_button_press_event().connect(sigc::mem_fun(*this, &Toolbar::on_gear_press), false);

    set_margin_top(20);
    set_name("main_toolbar");
    add(logo);
    add(bug);
    add(gear);
    desktop_.signal_theme().connect(sigc::mem_fun(*this, &Toolbar::set_images));
}

bool Toolbar::on_gear_key(GdkEventKey* event) {
    if (event->keyval == key_return || event->keyval == key_space) run_gear();
    return false;
}

bool Toolbar::on_gear_press(GdkEventButton*) {
    run_gear();
    return false;
}

void Toolbar::run_gear() {
    // Focus moves to the gear before the owner's slot runs, for key and mouse presses alike.
    gear.grab_focus();
    on_gear_();
}

void Toolbar::set_images(bool light) {
    logo.set(desktop_.themed_picture("SkivByOrvanta", light));
    bug_image.set(desktop_.themed_picture("Bug", light));
    gear_image.set(desktop_.themed_picture("Gear", light));
}

void Toolbar::show_bug_button(bool visible) {
    // Opacity 0 plus insensitivity keeps the button's space in the row, so the gear doesn't shift
    // when the button is hidden.
    bug.set_opacity(visible ? 1.0 : 0.0);
    bug.set_sensitive(visible);
}

void Toolbar::show_bug_button_from_cache() {
    const bool has_url = ipc_cache().with([](IpcCacheData& c) { return !c.support_url.empty(); });
    show_bug_button(has_url);
}

void Toolbar::popup_at_gear(Gtk::Menu& menu) {
    menu.show_all();
    menu.popup_at_widget(&gear, Gdk::GRAVITY_SOUTH_EAST, Gdk::GRAVITY_SOUTH_WEST, nullptr);
}

// ---- Frame window -----------------------------------------------------------------------------

BaseWindow::BaseWindow(Desktop& desktop) : desktop_(desktop) {
    make_modal(*this, desktop_);
    set_default_size(380, 350);
    // A width of -1 sets no minimum width; the height is held at 350 or more.
    set_size_request(-1, 350);
    name_widget(*this, "main", "Orvanta Ostrel");

    headerbar_.set_name("main_headerbar");
    title_image_.set(desktop_.picture("Ostrel.png"));
    title_image_.set_margin_top(30);
    name_widget(title_image_, "", "Ostrel");
    headerbar_.set_center_widget(title_image_);
    set_titlebar(headerbar_);
    add(content_);
}

bool BaseWindow::on_delete_event(GdkEventAny*) {
    // Everywhere but CentOS, returning true stops the default destroy, so the window is only
    // hidden.
    if (!is_centos()) {
        hide();
        return true;
    }
    log::info(base_window_target, "Killing the GUI process");
    // The log is drained first because std::abort ends the process without normal shutdown.
    log::drain();
    std::abort();
}

}  // namespace skiv::gui
