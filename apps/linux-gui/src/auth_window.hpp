#pragma once
// The login window: the organization's team name, enrolment through the browser.

#include <gtkmm.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base_window.hpp"
#include "glib_channel.hpp"
#include "register_skiv_cli.hpp"

namespace skiv::gui {

inline constexpr std::string_view auth_window_target = "skiv_taskbar::auth_window";
// The entry's placeholder, which is also its initial real text.
inline constexpr std::string_view team_placeholder = "Your team name ";

class AuthWindow : public BaseWindow {
    // Declared before the widgets it holds, so that they go first.
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};

  public:
    explicit AuthWindow(Desktop& desktop);
    ~AuthWindow() override;

    // Shows the window as the cache leaves it (the desktop shows the onboarding first while it
    // is due).
    void show_login();
    void hide_login();
    void refresh();
    void reset_team_entry();
    // The organization's name, locked, once the daemon reports one; else the placeholder.
    void set_team_entry_state();
    void clear_team_placeholder();
    // Registers the command-line tool off the GTK thread, then resets the daemon's settings and
    // opens the enrolment page; one enrolment at a time, so a Login while the tool runs starts
    // nothing. A tool that hasn't finished within `registration_timeout` is killed and counts as
    // failed, and its late answer is ignored.
    void open_enroll_url(const Glib::ustring& text);

    std::chrono::milliseconds registration_timeout{std::chrono::seconds(60)};

    Gtk::Entry team_entry;
    Gtk::Button login_button{"Login  via  browser"};
    Toolbar toolbar;
    Gtk::Menu menu;

  private:
    // The tool's answer, sent from its thread.
    struct Registered {
        unsigned id;
        bool ok;
    };
    struct PendingRegistration {
        std::string url;
        sigc::connection timeout;
        std::shared_ptr<SkivCliRun> run;
    };
    // The first of the tool's answer and the timeout settles the registration; the other finds
    // it gone.
    void finish_registration(unsigned id, bool registered);

    bool on_entry_event();
    void on_enroll();
    void on_bug_clicked();
    void on_gear_clicked();

    Gtk::Label error_;
    Gtk::Label suffix_;
    Gtk::MenuItem about_item_{"About Ostrel"};
    std::map<unsigned, PendingRegistration> pending_;
    unsigned next_registration_ = 0;
    std::optional<GlibSender<Registered>> answers_;
    guint answers_source_ = 0;
};

}  // namespace skiv::gui
