/*
 * Runs the login window. The team entry starts out holding placeholder text that the first key or
 * click clears, and Login or Enter turns the trimmed team name into the enrolment URL. The
 * command-line tool is then registered on a worker thread. Its answer returns through a GLib
 * channel to the GTK thread and races a timeout, and finish_registration settles whichever comes
 * first by its id in pending_. Success sends the daemon a settings reset carrying the URL; failure
 * shows an error.
 */
#include "auth_window.hpp"

#include <fmt/format.h>

#include "build_config.hpp"
#include "command_results.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "register_skiv_cli.hpp"
#include "runtime.hpp"
#include "utility.hpp"

namespace skiv::gui {

namespace {

// Built once from the view's bytes, so each comparison with the entry's text below uses the same
// string.
const Glib::ustring placeholder(team_placeholder.data(), team_placeholder.size());

}  // namespace

AuthWindow::AuthWindow(Desktop& desktop)
    : BaseWindow(desktop),
      toolbar(desktop, sigc::mem_fun(*this, &AuthWindow::on_gear_clicked)),
      suffix_(std::string(".") + build::access_domain) {
    error_.set_halign(Gtk::ALIGN_CENTER);
    error_.set_margin_top(80);
    error_.set_name("auth_error");

    // With alignment near 1, the text sits at the entry's right edge, next to the suffix label
    // that follows it in row_.
    team_entry.set_alignment(0.999);
    team_entry.set_placeholder_text(placeholder);
    team_entry.set_text(placeholder);
    // Opacity 0.7 marks the placeholder text as a hint; clear_team_placeholder and
    // reset_team_entry switch between 1.0 and 0.7.
    team_entry.set_opacity(0.7);
    name_widget(team_entry, "", "Team name");

    login_button.set_margin_top(30);
    login_button.set_halign(Gtk::ALIGN_CENTER);
    name_widget(login_button, "", "Login via browser");

    suffix_.set_halign(Gtk::ALIGN_START);
    suffix_.set_margin_start(2);

    row_.set_halign(Gtk::ALIGN_CENTER);
    row_.set_margin_top(50);
    row_.add(team_entry);
    row_.add(suffix_);

    content_.add(row_);
    content_.add(login_button);
    content_.add(error_);

    toolbar.bug.signal_clicked().connect(sigc::mem_fun(*this, &AuthWindow::on_bug_clicked));
    toolbar.show_bug_button(false);
    content_.add(toolbar);

    // The first press in the entry clears the placeholder, then reaches the entry as usual.
    team_entry.signal_button_press_event().connect(
        [this](GdkEventButton*) { return on_entry_event(); }, false);
    // Key presses clear the placeholder the same way, so typing replaces it rather than appending
    // to it.
    team_entry.signal_key_press_event().connect([this](GdkEventKey*) { return on_entry_event(); },
                                                false);
    team_entry.signal_activate().connect(sigc::mem_fun(*this, &AuthWindow::on_enroll));
    login_button.signal_clicked().connect(sigc::mem_fun(*this, &AuthWindow::on_enroll));

    about_item_.signal_activate().connect(sigc::mem_fun(desktop_, &Desktop::show_about));
    menu.append(about_item_);

    // The sender is kept in answers_ and copied into each worker. The receiver is attached to the
    // default main context (nullptr), so finish_registration runs on the GTK thread, and the
    // returned source id lets the destructor remove it.
    auto [answers_tx, answers_rx] = glib_channel<Registered>();
    answers_ = std::move(answers_tx);
    answers_source_ = std::move(answers_rx).attach(nullptr, [this](Registered answer) {
        finish_registration(answer.id, answer.ok);
    });
}

AuthWindow::~AuthWindow() {
    // Each pending run is ended and its timeout disconnected, so no timeout lambda calls back into
    // a destroyed window.
    for (auto& [id, pending] : pending_) {
        pending.timeout.disconnect();
        pending.run->end();
    }
    // Destroying the channel's source keeps answers from a still-running worker away from this
    // destroyed window.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, answers_source_))
        g_source_destroy(source);
}

bool AuthWindow::on_entry_event() {
    clear_team_placeholder();
    return false;
}

void AuthWindow::on_enroll() {
    open_enroll_url(team_entry.get_text());
}

void AuthWindow::on_bug_clicked() {
    const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
    open_url(url);
}

void AuthWindow::on_gear_clicked() {
    log::info(auth_window_target, "show_menu");
    toolbar.popup_at_gear(menu);
}

void AuthWindow::show_login() {
    log::info(auth_window_target, "show");
    refresh();
    show_all();
}

void AuthWindow::hide_login() {
    log::info(auth_window_target, "hide");
    hide();
}

void AuthWindow::refresh() {
    set_team_entry_state();
    toolbar.show_bug_button_from_cache();
}

void AuthWindow::set_team_entry_state() {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    // With an organization known, the entry shows it and is locked, and the login button takes
    // focus.
    if (!organization.empty()) {
        team_entry.set_text(organization);
        team_entry.set_sensitive(false);
        team_entry.set_name("auth_team_disable");
        login_button.set_can_focus(true);
        login_button.grab_focus();
    } else {
        team_entry.set_text(placeholder);
        team_entry.set_sensitive(true);
        team_entry.set_name("auth_team_enable");
    }
    // An insensitive entry can't take focus, so in the locked case focus stays on the login
    // button; otherwise the entry gets it.
    team_entry.grab_focus();
}

void AuthWindow::reset_team_entry() {
    team_entry.set_text(placeholder);
    team_entry.set_opacity(0.7);
    // Position -1 puts the cursor after the last character.
    team_entry.set_position(-1);
}

void AuthWindow::clear_team_placeholder() {
    // Acts only while the text is still exactly the placeholder, so later presses leave typed text
    // alone; it also enables the login button.
    if (team_entry.get_text() != placeholder) return;
    team_entry.set_opacity(1.0);
    team_entry.set_text("");
    login_button.set_sensitive(true);
}

void AuthWindow::open_enroll_url(const Glib::ustring& text) {
    // Another run would reset the settings and open the page a second time.
    if (!pending_.empty()) {
        log::info(auth_window_target, "Enrolment already in progress");
        return;
    }
    const std::string team = trim_unicode(text.raw());
    // Text that trims to nothing, or the untouched placeholder, starts nothing; for example, "
    // acme " becomes "acme".
    if (team.empty() || text == placeholder) return;
    auto built = portal_url(team, "/skiv");
    if (!built) {
        // The window stays, so the name can be corrected.
        log::error(auth_window_target, "Invalid url " + built.error());
        return;
    }
    const std::string url = std::move(*built);
    log::info(auth_window_target, "Enroll url " + url);
    hide();

    // Each attempt gets a new id, so a late answer or timeout from an earlier run can't settle a
    // newer entry in pending_.
    const unsigned id = next_registration_++;
    auto& pending = pending_[id];
    pending.url = url;
    pending.run = std::make_shared<SkivCliRun>();
    // The timeout fires once, because the lambda returns false, after registration_timeout (60000
    // ms by default). It ends the run and settles the id as failed.
    pending.timeout = Glib::signal_timeout().connect(
        [this, id, run = pending.run] {
            log::error(register_skiv_cli_target, fmt::format("skiv-cli did not finish within {} ms",
                                                             registration_timeout.count()));
            run->end();
            finish_registration(id, false);
            return false;
        },
        static_cast<unsigned>(registration_timeout.count()));
    // The tool may take long: it runs on a thread of its own while the windows keep being drawn.
    spawn_blocking([answers = *answers_, id, run = pending.run] {
        answers.send(Registered{id, register_skiv_cli(run.get())});
    });
}

void AuthWindow::finish_registration(unsigned id, bool registered) {
    assert_gtk_thread();
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    // The URL is moved out before erase destroys the entry.
    const std::string url = std::move(found->second.url);
    found->second.timeout.disconnect();
    pending_.erase(found);
    if (registered) {
        log::info(main_window_target, "reset_settings_enroll");
        send_reset_settings(desktop_.ipc_handle(), enroll_reset_result(url));
    } else {
        desktop_.show_error("Registration error",
                            "Cannot register 'skiv_cli' as browser callback.");
    }
}

}  // namespace skiv::gui
