#include "main_window.hpp"

#include <glib.h>
#include <gtkmm.h>

#include <cstdlib>
#include <vector>

#include "application.hpp"
#include "auth_window.hpp"
#include "error_window.hpp"
#include "ipc.hpp"
#include "ipc_error_window.hpp"
#include "log_files/log.hpp"
#include "main_window_ui.hpp"
#include "onboarding.hpp"
#include "reauth_window.hpp"
#include "runtime.hpp"
#include "theme.hpp"
#include "utility.hpp"

namespace skiv::gui {
namespace {

using primitives::DaemonStatus;
using primitives::DisconnectReason;
using primitives::UnableReason;
using skiv::log::kv;
using Update = ipc::TransientUpdate::Kind;

constexpr std::string_view not_protected =
    "Your Internet is <span weight='400'>not protected</span>";

bool is_success(const ipc::IpcStatus& status) {
    return ipc::ipc_status_eq(status, ipc::IpcStatus(ipc::IpcStatus::Kind::Success));
}

std::optional<settings::OperationMode> cached_mode() {
    return ipc_cache().with([](IpcCacheData& c) { return c.operation_mode; });
}

bool cached_mode_registered() {
    const auto mode = cached_mode();
    return mode && mode_counts_as_registered(*mode);
}

void set_main_status_text(std::string_view status, std::string_view description) {
    auto w = main_window_get_mut();
    set_status_text(*w, status, description);
}

// A GTK application run with the given command line.
void run_application(const Glib::RefPtr<Gtk::Application>& app, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    app->run(static_cast<int>(args.size()), argv.data());
}

// Styling and pictures need both; without a display nothing can be shown, so no window is built.
void require_display() {
    if (Gtk::Settings::get_default() && Gdk::Screen::get_default()) return;
    skiv::log::error(main_window_target,
                     "No default GTK settings or screen: no display to show windows on");
    std::abort();
}

void watch_theme() {
    Gtk::Settings::get_default()->property_gtk_theme_name().signal_changed().connect(
        &on_theme_changed);
}

// ---- UI actions -------------------------------------------------------------------------------

void show_window_after_mode_change() {
    show_window();
}
void show_window_after_mdm() {
    show_window();
}

void refresh_organization_action() {
    if (!flag(REGISTERED)) {
        refresh_auth_window();
        return;
    }
    auto w = main_window_get_mut();
    update_organization(*w);
}

void hide_main_window_action() {
    auto w = main_window_get_mut();
    hide_main_window(*w);
}

void reset_onboarding_state_action() {
    write_onboarding_state(false);
}

void show_connected_doh() {
    set_main_status_text("Connected", dns_protected_faster_markup());
}
void show_connected_skiv() {
    set_main_status_text("Connected", internet_protected_markup());
}
void show_connected_posture_only() {
    set_main_status_text("Connected", "Device Information Only");
}
void show_connected_tunnel_only() {
    set_main_status_text("Connected", dns_not_enforced_markup());
}

// An action that shows the status's error text under title.
UiAction error_action(std::string_view title, ipc::IpcStatus status) {
    return [title, status = std::move(status)] { show_error(title, ipc_error_text(status)); };
}

void post_error_unless_success(const IpcHandle& handle, std::string_view title,
                               ipc::IpcStatus status) {
    if (!is_success(status)) post_ui_action(handle, error_action(title, std::move(status)));
}

}  // namespace

bool mode_counts_as_registered(const settings::OperationMode& mode) {
    using K = settings::ServiceMode;
    switch (mode.mode) {
        case K::DnsOverHttps:
        case K::SkivWithDnsOverHttps:
        case K::PostureOnly:
        case K::TunnelOnly:
            return true;
        default:
            return false;
    }
}

void update_registered_from_cache() {
    set_flag(REGISTERED, cached_mode_registered());
}

// ---- The chooser ------------------------------------------------------------------------------

void show_window() {
    if (reauth_window_show()) return;

    if (flag(IPC_ERROR)) {
        auth_window_hide();
        {
            auto w = main_window_get_mut();
            hide_main_window(*w);
        }
        if (show_onboarding_if_needed()) return;
        skiv::log::info("skiv_taskbar::ipc_error_window", "show");
        const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
        show_ipc_error_window(!url.empty());
        return;
    }

    if (error_window_show_pending()) return;

    if (!cached_mode_registered()) {
        const bool onboarding = ipc_cache().with([](IpcCacheData& c) { return c.onboarding; });
        if (onboarding && !flag(ONBOARDING_ACCEPTED)) {
            show_onboarding_if_needed();
            return;
        }
    }

    if (flag(REGISTERED)) {
        auth_window_hide();
        auto w = main_window_get_mut();
        update_organization(*w);
        show_main_window(*w);
    } else {
        {
            auto w = main_window_get_mut();
            hide_main_window(*w);
        }
        auth_window_show();
    }
}

// ---- Pushes -----------------------------------------------------------------------------------

void on_tray_message(std::uint8_t) {
    show_window();
}

std::string unable_reason_text(const UnableReason& reason) {
    using K = UnableReason::Kind;
    switch (reason.kind) {
        case K::NoNetwork:
            return "The network is not available";
        case K::RegistrationMissing:
            return {};
        case K::FailedToSetMtls:
            return "Failed to set mTLS";
        case K::ConnectivityCheckFailed:
            switch (reason.connectivity_check) {
                case primitives::ConnectivityCheckFailure::TLSInterceptionDetected:
                    return "Failed TLS interception check";
                case primitives::ConnectivityCheckFailure::HostUnreachable:
                    return "Failed to reach host";
                case primitives::ConnectivityCheckFailure::DNSLookupFailed:
                    return "Failed DNS lookup check";
                case primitives::ConnectivityCheckFailure::Unknown:
                    return "Connectivity failure (unknown reason)";
            }
            break;
        case K::Port53Bound:
            return "Port 53 bound";
        case K::TLSInterceptionBlockingDOH:
            return "TLS interception blocking DOH";
        case K::HappyEyeballsFailed:
            return "Happy eyeballs failure";
        case K::LocalPolicyFileFailedToParse:
            return "Local policy file fails to parse";
        case K::CaptivePortalTimedOut:
            return "Captive portal time out";
        case K::InsufficientSystemResource:
            switch (reason.system_resource) {
                case primitives::SystemResourceKind::FileDescriptor:
                    return "Insufficient File Descriptors";
                case primitives::SystemResourceKind::Memory:
                    return "Insufficient Memory";
                case primitives::SystemResourceKind::Disk:
                    return "Insufficient Disk Space";
            }
            break;
        case K::ConflictingNetwork:
            return "Conflicting network";
        case K::FailedToReadSystemDNSConfig:
            return "Failed to read system DNS config";
    }
    return {};
}

StatusView daemon_status_view(const DaemonStatus& status) {
    switch (status.kind) {
        case DaemonStatus::Kind::Disconnected:
            switch (status.disconnected.kind) {
                case DisconnectReason::Kind::Paused:
                    return {"Paused", std::string(not_protected), false};
                case DisconnectReason::Kind::EmergencyDisconnect:
                    return {"Disconnected", "Admin directed disconnect", false};
                default:
                    return {"Disconnected", std::string(not_protected), false};
            }
        case DaemonStatus::Kind::Connecting:
            return {"Connecting...", "Securing your connection..", {}};
        case DaemonStatus::Kind::Connected:
            return {{}, {}, true};
        case DaemonStatus::Kind::Unable:
            if (status.unable.kind == UnableReason::Kind::RegistrationMissing)
                return {{}, {}, false};
            return {"Unable to connect", unable_reason_text(status.unable), false};
    }
    return {};
}

void on_daemon_status(const TaskbarIcon& icon, DaemonStatusMessage message) {
    skiv::log::info(main_window_target, "DaemonStatus callback", kv("status", message.status));
    store_tray_daemon_status(icon, message.status);
    update_registered_from_cache();

    const auto view = daemon_status_view(message.status);
    if (view.status) set_main_status_text(*view.status, view.description.value_or(""));
    if (view.switch_on) {
        set_flag(SWITCH_UPDATE_SUPPRESSED, true);
        {
            auto w = main_window_get_mut();
            set_switch_state(*w, *view.switch_on);
        }
        set_flag(SWITCH_UPDATE_SUPPRESSED, false);
    }
    if (message.status.kind == DaemonStatus::Kind::Connected) {
        skiv::log::info(main_window_target,
                        "Current status: DaemonStatus::Connected, calling get_settings()");
        send_get_app_settings(message.handle, on_connected_settings);
    }
}

void on_connected_settings(ipc::IpcStatus, settings::GlobalConfiguration, IpcHandle handle) {
    const auto mode = cached_mode();
    if (!mode) {
        skiv::log::error(main_window_target, "operation_mode() == None");
        return;
    }
    skiv::log::info(main_window_target, fmt::format("Connected, operation_mode {}", *mode));
    switch (mode->mode) {
        case settings::ServiceMode::DnsOverHttps:
            post_ui_action(handle, show_connected_doh);
            break;
        case settings::ServiceMode::SkivWithDnsOverHttps:
            post_ui_action(handle, show_connected_skiv);
            break;
        case settings::ServiceMode::PostureOnly:
            post_ui_action(handle, show_connected_posture_only);
            break;
        case settings::ServiceMode::TunnelOnly:
            post_ui_action(handle, show_connected_tunnel_only);
            break;
        default:
            break;
    }
}

void on_transient_update(const TaskbarIcon& icon, TransientUpdateMessage message) {
    const auto& update = message.update;
    skiv::log::info(main_window_target, "TransientUpdate callback", kv("update", update));
    store_tray_transient_update(icon, update);
    update_registered_from_cache();

    switch (update.kind) {
        case Update::IpcError:
            skiv::log::error(main_window_target, "TransientUpdate::IpcError");
            break;
        case Update::RegistrationInProgress:
            set_main_status_text("Registering...", "");
            break;
        case Update::ConfigurationUpdated:
        case Update::SettingsUpdated:
            request_app_settings(message.handle);
            break;
        case Update::MdmConfigurationUpdated: {
            const auto organization =
                ipc_cache().with([](IpcCacheData& c) { return c.organization; });
            skiv::log::info(
                main_window_target,
                fmt::format("MdmConfigurationUpdated: organization '{}'", skiv::dbg(organization)));
            if (organization.empty()) send_get_organization(message.handle, on_mdm_organization);
            break;
        }
        case Update::RotatingKey:
            set_main_status_text("Connecting...", "Securing your connection..");
            break;
        case Update::ConnectionAttemptTimedOut:
            set_main_status_text("Connection attempt timedOut", "");
            break;
        case Update::TrelkReauth:
            set_flag(REAUTH_REQUIRED, true);
            show_window();
            break;
        case Update::CaptivePortalDetected:
            set_main_status_text("Captive portal detected", "Please log into captive portal");
            break;
        case Update::ClientNotification:
            skiv::log::info(main_window_target, "Received a notification to display.",
                            kv("title", update.notification.title),
                            kv("msg", update.notification.msg),
                            kv("support_url", update.notification.support_url));
            break;
        case Update::LocalPolicyConfigurationsUpdated:
            skiv::log::info(
                main_window_target,
                "Either the local policy file was modified or active configuration changed.");
            break;
        case Update::SessionChange:
            skiv::log::info(main_window_target, "Session changed");
            break;
    }
}

void on_mdm_organization(ipc::IpcStatus, std::string, IpcHandle handle) {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    if (organization.empty()) return;
    skiv::log::info(main_window_target, "Organization is in mdm.xml, show auth");
    set_flag(REGISTERED, false);
    post_ui_action(handle, show_window_after_mdm);
}

// ---- UI actions -------------------------------------------------------------------------------

void post_ui_action(const IpcHandle& handle, UiAction action) {
    handle.ui_action_sender.send(std::move(action));
}

void run_ui_actions(UiAction action) {
    if (action) action();
}

// ---- Result callbacks -------------------------------------------------------------------------

void request_app_settings(const IpcHandle& handle) {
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
    if (!is_success(status)) return;
    const bool registered = cached_mode_registered();
    set_flag(REGISTERED, registered);
    if (had_mode && registered != was_registered)
        post_ui_action(handle, show_window_after_mode_change);
    send_get_organization(handle, on_organization_refresh_result);
}

void on_organization_refresh_result(ipc::IpcStatus status, std::string organization,
                                    IpcHandle handle) {
    if (!is_success(status)) return;
    post_ui_action(handle, refresh_organization_action);
    send_get_support_url(handle, on_support_url_refresh_result);
    if (!organization.empty()) send_get_virtual_networks(handle, ignore_reply_result);
}

void on_support_url_refresh_result(ipc::IpcStatus status, std::string, IpcHandle handle) {
    if (!is_success(status)) return;
    post_ui_action(handle, refresh_organization_action);
}

void ignore_reply_result(ipc::IpcStatus, std::string, IpcHandle) {}

void on_register_result(ipc::IpcStatus status, IpcHandle handle) {
    skiv::log::info(main_window_target, fmt::format("register status: {}", status));
    if (is_success(status) || status.kind == ipc::IpcStatus::Kind::RegistrationExists) {
        skiv::log::info(main_window_target, "connect");
        send_connect(handle, on_connect_result);
        return;
    }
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
    if (!is_success(status)) {
        post_ui_action(handle, error_action("Error logout from Ostrel", std::move(status)));
        return;
    }
    post_ui_action(handle, hide_main_window_action);
    post_ui_action(handle, reset_onboarding_state_action);
    request_app_settings(handle);
}

void on_enroll_reset_result(std::string url, ipc::IpcStatus status, IpcHandle) {
    skiv::log::info(main_window_target, fmt::format("reset_settings status: {}", status));
    open_url(url);
}

void on_set_virtual_network_result(ipc::IpcStatus status, IpcHandle handle) {
    if (is_success(status)) {
        send_get_virtual_networks(handle, ignore_reply_result);
        return;
    }
    post_ui_action(handle, error_action("Error setting virtual network", std::move(status)));
}

// ---- The GTK thread ---------------------------------------------------------------------------

void main_window_activate(const IpcHandle& handle) {
    require_display();
    apply_theme();
    watch_theme();
    {
        auto w = main_window_get_mut();
        set_ipc_handle(*w, handle);
    }
    const char* reauth = std::getenv("OV_SKIV_REAUTH");
    if (reauth != nullptr && g_utf8_validate(reauth, -1, nullptr)) {
        {
            auto w = main_window_get_mut();
            update_organization(*w);
            show_main_window(*w);
        }
        set_flag(REAUTH_REQUIRED, true);
        show_window();
    }
    if (is_centos()) show_window();
}

void main_window_init_task(GlibReceiver<DaemonStatusMessage> status_rx,
                           GlibReceiver<TransientUpdateMessage> updates_rx,
                           GlibReceiver<UiAction> ui_action_rx, IpcHandle handle,
                           std::vector<std::string> args, TraySpawner spawn) {
    auto [tray_tx, tray_rx] = tray_channel();
    auto icon = std::make_optional(taskbar_icon_new(std::move(tray_tx), std::move(spawn)));

    GMainContext* context = g_main_context_default();
    std::move(tray_rx).attach(context, &on_tray_message);
    std::move(status_rx).attach(
        context, [icon = *icon](DaemonStatusMessage m) { on_daemon_status(icon, std::move(m)); });
    std::move(updates_rx).attach(context, [icon = *icon](TransientUpdateMessage m) {
        on_transient_update(icon, std::move(m));
    });
    std::move(ui_action_rx).attach(context, &run_ui_actions);

    g_set_prgname("Orvanta Ostrel");
    load_onboarding_state();

    auto app = application_get();
    app->signal_activate().connect([handle = std::move(handle)] { main_window_activate(handle); });
    run_application(app, std::move(args));
    icon.reset();
}

void terminate_app_task(std::string message, std::vector<std::string> args) {
    auto app = application_get();
    app->signal_activate().connect([message = std::move(message)] {
        require_display();
        apply_theme();
        watch_theme();
        show_critical_error(message);
    });
    run_application(app, std::move(args));
}

namespace main_window {
void queue_first_requests(const IpcHandle& handle) {
    request_app_settings(handle);
    send_get_daemon_status(handle);
}

void init(GlibReceiver<DaemonStatusMessage> status_rx,
          GlibReceiver<TransientUpdateMessage> updates_rx, GlibReceiver<UiAction> ui_action_rx,
          const IpcHandle& handle, std::vector<std::string> args) {
    queue_first_requests(handle);
    // Nothing waits for the GTK thread.
    spawn_blocking([status_rx = std::move(status_rx), updates_rx = std::move(updates_rx),
                    ui_action_rx = std::move(ui_action_rx), handle,
                    args = std::move(args)]() mutable {
        main_window_init_task(std::move(status_rx), std::move(updates_rx), std::move(ui_action_rx),
                              std::move(handle), std::move(args));
    });
}
}  // namespace main_window

}  // namespace skiv::gui
