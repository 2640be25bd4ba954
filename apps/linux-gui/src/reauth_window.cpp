/*
 * Shows a modal notice that re-authentication is required, driven by the desktop state's
 * reauth_required flag. show_if_required shows it only while the flag is set. Clicking the button
 * or closing the window clears the flag, and the button also opens the refresh-identity page
 * before hiding the window.
 */
#include "reauth_window.hpp"

#include "base_window.hpp"
#include "log_files/log.hpp"
#include "utility.hpp"

namespace skiv::gui {

namespace {

void set_label(Gtk::Label& l, const Glib::ustring& text, const Glib::ustring& name, int top) {
    l.set_text(text);
    l.set_margin_top(top);
    l.set_margin_start(30);
    l.set_margin_end(30);
    name_widget(l, name, text);
}

}  // namespace

ReauthWindow::ReauthWindow(Desktop& desktop) : desktop_(desktop) {
    make_modal(*this, desktop_);
    set_title("Orvanta Ostrel");
    set_size_request(380, 330);

    set_label(title_, "Re-Authentication is required", "reauth_required", 40);
    set_label(
        description_,
        "Your organization requires you re-authenticate before accessing the requested resource.",
        "reauth_description", 20);
    description_.set_line_wrap(true);
    description_.set_max_width_chars(40);
    description_.set_size_request(100, 55);

    button.set_margin_top(30);
    button.set_halign(Gtk::ALIGN_CENTER);
    button.signal_clicked().connect(sigc::mem_fun(*this, &ReauthWindow::on_reauthenticate_clicked));

    box_.add(title_);
    box_.add(description_);
    box_.add(button);
    add(box_);
}

// Returning true stops the default handling, so the window is only hidden and kept for reuse;
// clearing the flag stops it coming back until the flag is set again.
bool ReauthWindow::on_delete_event(GdkEventAny*) {
    hide();
    desktop_.state().reauth_required = false;
    return true;
}

void ReauthWindow::on_reauthenticate_clicked() {
    // The flag is cleared before the page opens, so hide_unless_required hides the window unless
    // the flag has been raised again meanwhile.
    desktop_.state().reauth_required = false;
    open_refresh_identity_page();
    hide_unless_required();
}

bool ReauthWindow::show_if_required() {
    if (!desktop_.state().reauth_required) return false;
    log::info(reauth_window_target, "show");
    // A window that is already open is hidden and then shown again rather than left as it is.
    hide();
    show_all();
    return true;
}

void ReauthWindow::hide_unless_required() {
    if (desktop_.state().reauth_required) return;
    log::info(reauth_window_target, "Hiding ReAuth Window");
    hide();
}

}  // namespace skiv::gui
