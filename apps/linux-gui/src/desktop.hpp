#pragma once
// The GTK side of one thread: its application, its windows (each built on first use and kept),
// the state the window chooser reads, the theme the windows follow and the link handle they send
// commands with. Windows reach each other only through this object.

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ipc_types.hpp"

namespace skiv::gui {

inline constexpr std::string_view main_window_target = "skiv_taskbar::main_window";

class AboutWindow;
class AuthWindow;
class ErrorWindow;
class IpcErrorWindow;
class MainWindow;
class OnboardingWindow;
class ReauthWindow;

// What the GTK side remembers between events. Only the desktop's thread touches it, so plain
// booleans do; REGISTERED and IPC_ERROR are written by the link and stay atomics of their own.
struct WindowState {
    // The daemon asked for re-authentication.
    bool reauth_required = false;
    // An error window is on screen and not yet dismissed.
    bool error_pending = false;
    // The onboarding marker file holds "1".
    bool onboarding_accepted = false;
    // The program itself is moving the main switch or ticking the mode items.
    bool switch_update_suppressed = false;
    bool menu_update_suppressed = false;
    // The IPC-error window's gear menu is open.
    bool ipc_error_menu_shown = false;
    // The onboarding shows its first page.
    bool onboarding_first_page = true;
    // The critical error is on screen: the process ends once it is dismissed, and no other
    // window may open (or hold a modal grab) in front of it until then.
    bool critical_error = false;
};

// Aborts unless the calling thread has a desktop: widgets belong to the thread that built them.
void assert_gtk_thread();

// Trackable: the desktop's handlers on longer-lived objects (the GTK settings) go with it.
class Desktop : public sigc::trackable {
  public:
    // Becomes this thread's desktop until it is destroyed.
    explicit Desktop(Glib::RefPtr<Gtk::Application> app);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The calling thread's desktop, or null when the thread has none.
    static Desktop* on_this_thread();

    const Glib::RefPtr<Gtk::Application>& application() const { return app_; }
    WindowState& state() { return state_; }

    // Set at activation; every window sends its commands with it.
    void set_ipc_handle(IpcHandle handle);
    // A copy of the handle; using the windows before activation is a programming error (abort).
    IpcHandle ipc_handle() const;
    bool has_ipc_handle() const { return handle_.has_value(); }
    void drop_ipc_handle() { handle_.reset(); }

    AboutWindow& about_window();
    AuthWindow& auth_window();
    ErrorWindow& error_window();
    IpcErrorWindow& ipc_error_window();
    MainWindow& main_window();
    OnboardingWindow& onboarding_window();
    ReauthWindow& reauth_window();

    // The window chooser: shows the one window the state, IPC_ERROR, REGISTERED and the cached
    // settings call for: re-authentication, IPC error, a pending error, onboarding, then the main
    // or the login window.
    void show_window();

    // Loads the sheet that fits the desktop's theme name into a new provider, builds the windows
    // that carry themed pictures, and tells them light or dark.
    void apply_theme();
    // Handler of "notify::gtk-theme-name".
    void on_theme_changed();
    // Emitted by apply_theme with true for the light theme.
    sigc::signal<void(bool)>& signal_theme() { return theme_; }

    // A picture's path; a missing image directory shows the critical error, and GTK's
    // missing-image picture stands in.
    std::string picture(std::string_view name);
    std::string themed_picture(std::string_view base, bool light);

    // Shows the error unless one is on screen (then WARN and drop it).
    void show_error(std::string_view title, std::string_view message);
    // Shows "Critical error!" with the message as the only window; dismissing it ends the
    // process.
    void show_critical_error(std::string_view message);

    // What one window asks of another.
    void show_about();
    void show_login();
    bool show_onboarding_if_needed();
    void reset_team_entry();
    // The organization and the feedback button: on the main window while REGISTERED, else on the
    // login window.
    void refresh_organization();

  private:
    Glib::RefPtr<Gtk::Application> app_;
    WindowState state_;
    std::optional<IpcHandle> handle_;
    sigc::signal<void(bool)> theme_;
    Desktop* previous_;
    // Destroyed before the signal and the application they use.
    std::unique_ptr<ErrorWindow> error_window_;
    std::unique_ptr<AboutWindow> about_window_;
    std::unique_ptr<AuthWindow> auth_window_;
    std::unique_ptr<IpcErrorWindow> ipc_error_window_;
    std::unique_ptr<MainWindow> main_window_;
    std::unique_ptr<OnboardingWindow> onboarding_window_;
    std::unique_ptr<ReauthWindow> reauth_window_;
};

}  // namespace skiv::gui
