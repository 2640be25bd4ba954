/*
 * The notice window shown while the daemon can't be reached: a wrapped label, a toolbar whose gear
 * opens an About menu and whose bug button opens the cached support URL. Desktop state's
 * ipc_error_menu_shown ties them: the gear sets it, the menu's hide clears it, and focus loss
 * hides the window only while it is clear.
 */
#include "ipc_error_window.hpp"

#include "ipc.hpp"
#include "utility.hpp"

namespace skiv::gui {

IpcErrorWindow::IpcErrorWindow(Desktop& desktop)
    : BaseWindow(desktop),
      notice("The Orvanta SKIV service is not available. Try rebooting."),
      toolbar(desktop, sigc::mem_fun(*this, &IpcErrorWindow::on_gear_clicked)) {
    property_is_active().signal_changed().connect(
        sigc::mem_fun(*this, &IpcErrorWindow::on_active_changed));

    notice.set_margin_top(41);
    notice.set_margin_start(30);
    notice.set_margin_end(30);
    notice.set_line_wrap(true);
    notice.set_max_width_chars(20);
    notice.set_size_request(60, 55);
    notice.set_justify(Gtk::JUSTIFY_CENTER);
    name_widget(notice, "ipc_error_description", notice.get_text());
    content_.add(notice);

    toolbar.bug.signal_clicked().connect(sigc::mem_fun(*this, &IpcErrorWindow::on_bug_clicked));
    toolbar.set_margin_top(81);
    content_.add(toolbar);

    menu.signal_hide().connect([this] { desktop_.state().ipc_error_menu_shown = false; });
    about_item_.signal_activate().connect(sigc::mem_fun(desktop_, &Desktop::show_about));
    menu.append(about_item_);
}

void IpcErrorWindow::on_active_changed() {
    if (!is_active() && !desktop_.state().ipc_error_menu_shown) hide();
}

void IpcErrorWindow::on_gear_clicked() {
    // Set before the popup, since the menu takes the focus and on_active_changed would otherwise
    // hide the window under it.
    desktop_.state().ipc_error_menu_shown = true;
    toolbar.popup_at_gear(menu);
}

void IpcErrorWindow::on_bug_clicked() {
    // Copies the URL out under the cache lock so open_url runs after the lock is released.
    const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
    open_url(url);
}

void IpcErrorWindow::show_notice(bool has_support_url) {
    toolbar.show_bug_button(has_support_url);
    show_all();
}

}  // namespace skiv::gui
