/*
 * Implements the desktop: an object tied to one thread through a thread_local pointer while it
 * lives. It owns windows built on first use and the chooser that decides which of them to show.
 * Constructing a Desktop makes it the thread's desktop and destroying it restores the previous
 * one. assert_gtk_thread and the actions queued by post_ui_action depend on that pointer.
 * show_critical_error sets a state that the chooser and the window requests check before they open
 * any other window.
 */
#include "desktop.hpp"

#include <cstdlib>
#include <initializer_list>

#include "about_window.hpp"
#include "auth_window.hpp"
#include "command_results.hpp"
#include "error_window.hpp"
#include "ipc.hpp"
#include "ipc_error_window.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "onboarding.hpp"
#include "reauth_window.hpp"
#include "theme.hpp"
#include "utility.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

// Null on a thread with no live Desktop; assert_gtk_thread and on_this_thread read it.
thread_local Desktop* this_thread_desktop = nullptr;

// Builds the window on first use.
template <class W>
W& built(std::unique_ptr<W>& cell, Desktop& desktop) {
    // The window's constructor receives the desktop, so a window built here can reach the other
    // windows through their accessors.
    if (!cell) cell = std::make_unique<W>(desktop);
    return *cell;
}

}  // namespace

void assert_gtk_thread() {
    if (this_thread_desktop != nullptr) return;
    log::error(main_window_target, "GTK-only code called off the GTK thread");
    std::abort();
}

Desktop::Desktop(Glib::RefPtr<Gtk::Application> app)
    : app_(std::move(app)), previous_(this_thread_desktop) {
    this_thread_desktop = this;
}

Desktop::~Desktop() {
    this_thread_desktop = previous_;
}

Desktop* Desktop::on_this_thread() {
    return this_thread_desktop;
}

void Desktop::set_ipc_handle(IpcHandle handle) {
    handle_ = std::move(handle);
}

IpcHandle Desktop::ipc_handle() const {
    if (!handle_) {
        log::error(main_window_target, "No IPC handle on the main window");
        std::abort();
    }
    return *handle_;
}

AboutWindow& Desktop::about_window() {
    return built(about_window_, *this);
}
AuthWindow& Desktop::auth_window() {
    return built(auth_window_, *this);
}
ErrorWindow& Desktop::error_window() {
    // Not built through built(), because its image must be set once, right after construction.
    if (error_window_) return *error_window_;
    error_window_ = std::make_unique<ErrorWindow>(*this);
    // Loaded once the window exists: a missing image directory reports through this window.
    if (auto path = image_path("Error.png"); path.ok()) {
        error_window_->image.set(path.value());
    } else {
        error_window_->show_critical_error(path.error());
    }
    return *error_window_;
}
IpcErrorWindow& Desktop::ipc_error_window() {
    return built(ipc_error_window_, *this);
}
MainWindow& Desktop::main_window() {
    return built(main_window_, *this);
}
OnboardingWindow& Desktop::onboarding_window() {
    return built(onboarding_window_, *this);
}
ReauthWindow& Desktop::reauth_window() {
    return built(reauth_window_, *this);
}

// ---- The chooser ------------------------------------------------------------------------------

void Desktop::show_window() {
    assert_gtk_thread();
    // The critical error stays the only window; the tray still brings it back to the front.
    if (state_.critical_error) {
        error_window().show_pending();
        return;
    }
    // Re-authentication comes first; when it shows a window, the chooser stops.
    if (reauth_window().show_if_required()) return;

    // IPC_ERROR is written by the link; a relaxed load is enough because only this flag's own
    // value is used.
    if (IPC_ERROR.load(std::memory_order_relaxed)) {
        auth_window().hide_login();
        main_window().hide();
        if (show_onboarding_if_needed()) return;
        log::info(ipc_error_window_target, "show");
        const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
        // The notice offers support only when a support URL is cached.
        ipc_error_window().show_notice(!url.empty());
        return;
    }

    // A pending error blocks the remaining choices.
    if (error_window().show_pending()) return;

    // An unregistered mode, with onboarding enabled but not yet accepted, shows onboarding instead
    // of login.
    if (!cached_mode_registered()) {
        const bool onboarding = ipc_cache().with([](IpcCacheData& c) { return c.onboarding; });
        if (onboarding && !state_.onboarding_accepted) {
            show_onboarding_if_needed();
            return;
        }
    }

    // With REGISTERED true, login is hidden and main is shown with a fresh organization; otherwise
    // main is hidden and show_login runs, which may still choose onboarding.
    if (flag(REGISTERED)) {
        auth_window().hide_login();
        main_window().update_organization();
        main_window().show_all();
    } else {
        main_window().hide();
        show_login();
    }
}

// ---- Theme ------------------------------------------------------------------------------------

void Desktop::apply_theme() {
    assert_gtk_thread();
    const bool light = load_theme_sheet();
    // The windows with themed pictures are built now, so that each one has its pictures.
    auth_window();
    ipc_error_window();
    about_window();
    onboarding_window();
    main_window();
    // Emitted only after every themed window exists, so each connected window receives the light
    // or dark choice.
    theme_.emit(light);
}

void Desktop::on_theme_changed() {
    log::info(main_window_target, "Theme changed");
    apply_theme();
}

// ---- Services ---------------------------------------------------------------------------------

std::string Desktop::picture(std::string_view name) {
    auto path = image_path(name);
    // On failure the critical error is shown and an empty path is returned.
    if (path) return std::move(path).value();
    show_critical_error(path.error());
    return {};
}

std::string Desktop::themed_picture(std::string_view base, bool light) {
    auto path = themed_image_path(base, light);
    if (path) return std::move(path).value();
    show_critical_error(path.error());
    return {};
}

void Desktop::show_error(std::string_view title, std::string_view message) {
    assert_gtk_thread();
    error_window().show_error(title, message);
}

void Desktop::show_critical_error(std::string_view message) {
    assert_gtk_thread();
    // Set first, so from now on show_about, show_login, onboarding and the chooser open nothing
    // else.
    state_.critical_error = true;
    // A modal window left on screen would take the input from the error window.
    for (Gtk::Window* window : std::initializer_list<Gtk::Window*>{
             about_window_.get(), auth_window_.get(), ipc_error_window_.get(), main_window_.get(),
             onboarding_window_.get(), reauth_window_.get()}) {
        if (window != nullptr) window->hide();
    }
    error_window().show_critical_error(message);
}

void Desktop::show_about() {
    if (state_.critical_error) return;
    about_window().show_about();
}

void Desktop::show_login() {
    // A true result means onboarding took the screen, so login is not shown.
    if (state_.critical_error || show_onboarding_if_needed()) return;
    auth_window().show_login();
}

bool Desktop::show_onboarding_if_needed() {
    if (state_.critical_error) return false;
    return onboarding_window().show_if_needed();
}

void Desktop::reset_team_entry() {
    auth_window().reset_team_entry();
}

void Desktop::refresh_organization() {
    if (!flag(REGISTERED)) {
        auth_window().refresh();
        return;
    }
    // Reached only while REGISTERED is set; otherwise the login window was refreshed above.
    main_window().update_organization();
}

}  // namespace skiv::gui
