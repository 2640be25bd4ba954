/*
 * Implements the result callbacks that the link's thread runs when a daemon command answers, and
 * the bridge that carries desktop work back to the GTK thread. A callback checks the reply status,
 * rewrites REGISTERED from the cached operation mode, queues the next command of a chain or posts
 * a DesktopAction, which post_ui_action hands to the desktop later on the GTK thread. The refresh
 * chain runs GetAppSettings, then the organization, then the support URL and, for a non-empty
 * organization, the virtual networks. A failed step ends the chain there, so later requests go out
 * only after the earlier ones succeeded.
 */
#include "command_results.hpp"

#include <optional>
#include <string_view>

#include "desktop.hpp"
#include "error_window.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "onboarding.hpp"
#include "utility.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

// Returns a copy of the cached operation mode, so the caller can test it after the with call has
// returned; it is empty until the cache holds a mode.
std::optional<settings::OperationMode> cached_mode() {
    return ipc_cache().with([](IpcCacheData& c) { return c.operation_mode; });
}

// An action that shows the status's error text under title.
DesktopAction error_action(std::string_view title, ipc::IpcStatus status) {
    // The status is moved into the closure and its text is built only when the action runs on the
    // GTK thread. The title is kept as a string_view, so it must outlive the action; every caller
    // in this file passes a string literal.
    return [title, status = std::move(status)](Desktop& desktop) {
        desktop.show_error(title, ipc_error_text(status));
    };
}

void post_error_unless_success(const IpcHandle& handle, std::string_view title,
                               ipc::IpcStatus status) {
    // A successful status posts nothing, so a callback with no follow-up stays silent on success.
    if (!is_success(status)) post_ui_action(handle, error_action(title, std::move(status)));
}

void show_window_action(Desktop& desktop) {
    desktop.show_window();
}

void refresh_organization_action(Desktop& desktop) {
    desktop.refresh_organization();
}

}  // namespace

// Every kind other than these four falls to default and counts as unregistered.
bool mode_counts_as_registered(const settings::OperationMode& mode) {
    using K = settings::ServiceMode;
    switch (mode.kind()) {
        case K::DnsOverHttps:
        case K::SkivWithDnsOverHttps:
        case K::PostureOnly:
        case K::TunnelOnly:
            return true;
        default:
            return false;
    }
}

bool cached_mode_registered() {
    const auto mode = cached_mode();
    return mode && mode_counts_as_registered(*mode);
}

// Pushes call this so the flag follows the cache as it stands at the moment of the call.
void update_registered_from_cache() {
    set_flag(REGISTERED, cached_mode_registered());
}

// ---- UI actions -------------------------------------------------------------------------------

void post_ui_action(const IpcHandle& handle, DesktopAction action) {
    // The desktop is looked up when the action runs: the first requests are queued before the
    // GTK thread and its desktop exist.
    handle.ui_action_sender.send([action = std::move(action)] {
        // When the GTK thread has no desktop at this moment, on_this_thread is null and the action
        // is dropped without running.
        if (auto* desktop = Desktop::on_this_thread()) action(*desktop);
    });
}

void run_ui_actions(UiAction action) {
    // An empty std::function is skipped, because calling it would throw std::bad_function_call.
    if (action) action();
}

// ---- Result callbacks -------------------------------------------------------------------------

void request_app_settings(const IpcHandle& handle) {
    // The mode is read before the request because the callback reads the cache again after the
    // reply and compares the two answers.
    const auto mode = cached_mode();
    const bool had_mode = mode.has_value();
    const bool was_registered = had_mode && mode_counts_as_registered(*mode);
    send_get_app_settings(
        handle,
        [had_mode, was_registered](ipc::IpcStatus s, settings::GlobalConfiguration c, IpcHandle h) {
            on_app_settings_refresh_result(had_mode, was_registered, std::move(s), std::move(c),
                                           std::move(h));
        });
}

void on_app_settings_refresh_result(bool had_mode, bool was_registered, ipc::IpcStatus status,
                                    settings::GlobalConfiguration, IpcHandle handle) {
    // A failed fetch ends the chain: REGISTERED keeps its old value and no further requests go
    // out.
    if (!is_success(status)) return;
    const bool registered = cached_mode_registered();
    set_flag(REGISTERED, registered);
    // The chooser reruns only when a mode was cached before and registration flipped. Example:
    // had_mode true, was_registered false, and the cache now holds DnsOverHttps, so REGISTERED
    // becomes true and show_window runs. On the first fetch (had_mode false) nothing is shown.
    if (had_mode && registered != was_registered) post_ui_action(handle, show_window_action);
    send_get_organization(handle, on_organization_refresh_result);
}

void on_organization_refresh_result(ipc::IpcStatus status, std::string organization,
                                    IpcHandle handle) {
    if (!is_success(status)) return;
    // Posted now and again by on_support_url_refresh_result, so the window is refreshed a second
    // time once the URL reply is in.
    post_ui_action(handle, refresh_organization_action);
    send_get_support_url(handle, on_support_url_refresh_result);
    // Virtual networks are fetched only when an organization is set; ignore_reply_result discards
    // their reply.
    if (!organization.empty()) send_get_virtual_networks(handle, ignore_reply_result);
}

void on_support_url_refresh_result(ipc::IpcStatus status, std::string, IpcHandle handle) {
    if (!is_success(status)) return;
    post_ui_action(handle, refresh_organization_action);
}

void ignore_reply_result(ipc::IpcStatus, std::string, IpcHandle) {}

void on_register_result(ipc::IpcStatus status, IpcHandle handle) {
    skiv::log::info(main_window_target, fmt::format("register status: {}", status));
    // RegistrationExists is handled like success, so connecting is the next step in both cases.
    if (is_success(status) || status.kind() == ipc::IpcStatus::Kind::RegistrationExists) {
        skiv::log::info(main_window_target, "connect");
        send_connect(handle, on_connect_result);
        return;
    }
    // Any other failure shows no error here; the daemon status is requested instead.
    send_get_daemon_status(handle);
}

void on_connect_result(ipc::IpcStatus status, IpcHandle handle) {
    post_error_unless_success(handle, "Error connecting", std::move(status));
}

void on_disconnect_result(ipc::IpcStatus status, IpcHandle handle) {
    post_error_unless_success(handle, "Error disconnecting", std::move(status));
}

void on_set_mode_skiv_result(ipc::IpcStatus status, IpcHandle handle) {
    skiv::log::info(main_window_target,
                    fmt::format("set_mode 'SkivWithDnsOverHttps' status: {}", status));
    post_error_unless_success(handle, "Error setting 'Gateway with SKIV'", std::move(status));
}

void on_set_mode_doh_result(ipc::IpcStatus status, IpcHandle handle) {
    skiv::log::info(main_window_target, fmt::format("set_mode 'DnsOverHttps' status: {}", status));
    post_error_unless_success(handle, "Error setting 'Gateway with DoH'", std::move(status));
}

void on_logout_reset_result(ipc::IpcStatus status, IpcHandle handle) {
    skiv::log::info(main_window_target, fmt::format("reset_settings status: {}", status));
    // On failure only the error is shown; the window, the onboarding state and the settings are
    // left untouched.
    if (!is_success(status)) {
        post_ui_action(handle, error_action("Error logout from Ostrel", std::move(status)));
        return;
    }
    // Actions run in the order they were posted, so the main window is hidden before the
    // onboarding acceptance is cleared. request_app_settings then refetches the settings, and if
    // the new mode no longer counts as registered while one was cached before, the chooser reruns.
    post_ui_action(handle, [](Desktop& desktop) { desktop.main_window().hide(); });
    post_ui_action(handle, [](Desktop& desktop) { write_onboarding_state(desktop, false); });
    request_app_settings(handle);
}

void on_set_virtual_network_result(ipc::IpcStatus status, IpcHandle handle) {
    if (is_success(status)) {
        // On success the virtual networks are fetched again, and their reply is ignored.
        send_get_virtual_networks(handle, ignore_reply_result);
        return;
    }
    post_ui_action(handle, error_action("Error setting virtual network", std::move(status)));
}

StatusCallback enroll_reset_result(std::string url) {
    // The URL is moved into the callback, so it stays valid after the caller returns; the handle
    // is unused and the status is only logged.
    return [url = std::move(url)](ipc::IpcStatus status, IpcHandle) {
        skiv::log::info(main_window_target, fmt::format("reset_settings status: {}", status));
        open_url(url);
    };
}

}  // namespace skiv::gui
