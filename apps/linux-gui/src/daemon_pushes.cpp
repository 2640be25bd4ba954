/*
 * Turns the daemon's pushes into changes on the GTK thread. on_daemon_status and
 * on_transient_update run there: each records the push on the tray icon, refreshes REGISTERED from
 * the cache, then sets the main window's texts and switch or starts a command chain. Chains that
 * must wait for a reply, such as the connected settings and the MDM organization, continue in
 * callbacks on the link's thread, and those reach the window only through post_ui_action.
 * daemon_status_view and unable_reason_text only map a status to texts and a switch state; the
 * push handler then applies that result.
 */
#include "daemon_pushes.hpp"

#include "command_results.hpp"
#include "core/debug.hpp"
#include "desktop.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

using primitives::DaemonStatus;
using primitives::DisconnectReason;
using primitives::UnableReason;
using skiv::log::kv;
using Update = ipc::TransientUpdate::Kind;

// Holds a Pango span markup; it is the description for Paused and for ordinary disconnects.
constexpr std::string_view not_protected =
    "Your Internet is <span weight='400'>not protected</span>";

// An action that sets the main window's texts.
DesktopAction status_text_action(std::string status, std::string description) {
    // Both strings are moved into the closure by value, so the action owns its texts until it runs
    // on the GTK thread.
    return [status = std::move(status), description = std::move(description)](Desktop& desktop) {
        desktop.main_window().set_status_text(status, description);
    };
}

}  // namespace

// The message byte is ignored: every tray message runs the chooser.
void on_tray_message(Desktop& desktop, std::uint8_t) {
    desktop.show_window();
}

std::string unable_reason_text(const UnableReason& reason) {
    using K = UnableReason::Kind;
    switch (reason.kind()) {
        case K::NoNetwork:
            return "The network is not available";
        case K::RegistrationMissing:
            // Returns empty text, but daemon_status_view catches RegistrationMissing before
            // calling here, so this text never reaches the window.
            return {};
        case K::FailedToSetMtls:
            return "Failed to set mTLS";
        case K::ConnectivityCheckFailed:
            switch (reason.get<K::ConnectivityCheckFailed>()) {
                case primitives::ConnectivityCheckFailure::TLSInterceptionDetected:
                    return "Failed TLS interception check";
                case primitives::ConnectivityCheckFailure::HostUnreachable:
                    return "Failed to reach host";
                case primitives::ConnectivityCheckFailure::DNSLookupFailed:
                    return "Failed DNS lookup check";
                case primitives::ConnectivityCheckFailure::Unknown:
                    return "Connectivity failure (unknown reason)";
            }
            // A sub-reason that none of the cases matches breaks out to the empty text at the end
            // instead of falling through into Port53Bound.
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
            switch (reason.get<K::InsufficientSystemResource>()) {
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
    // Reached for a sub-reason that matched no case, which then yields an empty description.
    return {};
}

// An empty field tells on_daemon_status to leave that part of the window alone. Connecting sets
// texts but not the switch. Connected sets only the switch, and its texts come later from
// on_connected_settings. Unable with RegistrationMissing turns the switch off without texts.
StatusView daemon_status_view(const DaemonStatus& status) {
    using K = DaemonStatus::Kind;
    switch (status.kind()) {
        case K::Disconnected:
            switch (status.get<K::Disconnected>().kind()) {
                case DisconnectReason::Kind::Paused:
                    // Every disconnect reason turns the switch off; only the description differs.
                    return {"Paused", std::string(not_protected), false};
                case DisconnectReason::Kind::EmergencyDisconnect:
                    return {"Disconnected", "Admin directed disconnect", false};
                default:
                    return {"Disconnected", std::string(not_protected), false};
            }
        case K::Connecting:
            // An empty switch_on leaves the switch where it is while connecting.
            return {"Connecting...", "Securing your connection..", {}};
        case K::Connected:
            return {{}, {}, true};
        case K::Unable: {
            const auto& reason = status.get<K::Unable>();
            if (reason.kind() == UnableReason::Kind::RegistrationMissing) return {{}, {}, false};
            return {"Unable to connect", unable_reason_text(reason), false};
        }
    }
    // Reached only for a kind that no case matches; the all-empty view changes nothing.
    return {};
}

void on_daemon_status(Desktop& desktop, const TaskbarIcon& icon, DaemonStatusMessage message) {
    // Aborts when called off the GTK thread, because this handler touches the main window
    // directly.
    assert_gtk_thread();
    skiv::log::info(main_window_target, "DaemonStatus callback", kv("status", message.status));
    // The tray and REGISTERED are refreshed for every push, before the view is applied.
    store_tray_daemon_status(icon, message.status);
    update_registered_from_cache();

    auto& main = desktop.main_window();
    const auto view = daemon_status_view(message.status);
    // A missing description becomes empty text.
    if (view.status) main.set_status_text(*view.status, view.description.value_or(""));
    if (view.switch_on) {
        // Raised around the switch change to mark it as the program's own move, as WindowState
        // describes. It is cleared right after, so later toggles by the user count again.
        desktop.state().switch_update_suppressed = true;
        main.set_switch_state(*view.switch_on);
        desktop.state().switch_update_suppressed = false;
    }
    if (message.status.kind() == DaemonStatus::Kind::Connected) {
        skiv::log::info(main_window_target,
                        "Current status: DaemonStatus::Connected, calling get_settings()");
        // The Connected texts depend on the operation mode, so the settings are fetched and
        // on_connected_settings posts the texts.
        send_get_app_settings(message.handle, on_connected_settings);
    }
}

// Runs on the link's thread. The reply's status and settings are not used; the mode comes from the
// cache. With no mode cached, only an error is logged and the window keeps its earlier texts.
void on_connected_settings(ipc::IpcStatus, settings::GlobalConfiguration, IpcHandle handle) {
    const auto mode = ipc_cache().with([](IpcCacheData& c) { return c.operation_mode; });
    if (!mode) {
        skiv::log::error(main_window_target, "operation_mode() == None");
        return;
    }
    skiv::log::info(main_window_target, fmt::format("Connected, operation_mode {}", *mode));
    switch (mode->kind()) {
        case settings::ServiceMode::DnsOverHttps:
            post_ui_action(handle, status_text_action("Connected", dns_protected_faster_markup()));
            break;
        case settings::ServiceMode::SkivWithDnsOverHttps:
            post_ui_action(handle, status_text_action("Connected", internet_protected_markup()));
            break;
        case settings::ServiceMode::PostureOnly:
            post_ui_action(handle, status_text_action("Connected", "Device Information Only"));
            break;
        case settings::ServiceMode::TunnelOnly:
            post_ui_action(handle, status_text_action("Connected", dns_not_enforced_markup()));
            break;
        // Any other mode posts nothing, so the window keeps the texts it had.
        default:
            break;
    }
}

void on_transient_update(Desktop& desktop, const TaskbarIcon& icon,
                         TransientUpdateMessage message) {
    assert_gtk_thread();
    const auto& update = message.update;
    skiv::log::info(main_window_target, "TransientUpdate callback", kv("update", update));
    store_tray_transient_update(icon, update);
    // REGISTERED is refreshed for every update kind, before the switch below.
    update_registered_from_cache();

    switch (update.kind()) {
        case Update::IpcError:
            skiv::log::error(main_window_target, "TransientUpdate::IpcError");
            break;
        case Update::RegistrationInProgress:
            desktop.main_window().set_status_text("Registering...", "");
            break;
        case Update::ConfigurationUpdated:
        case Update::SettingsUpdated:
            // Both kinds rerun the refresh chain, which can also rerun the chooser when
            // registration flips.
            request_app_settings(message.handle);
            break;
        case Update::MdmConfigurationUpdated: {
            const auto organization =
                ipc_cache().with([](IpcCacheData& c) { return c.organization; });
            skiv::log::info(
                main_window_target,
                fmt::format("MdmConfigurationUpdated: organization '{}'", skiv::dbg(organization)));
            // The organization is fetched only when none is cached; on_mdm_organization then reads
            // the cache again.
            if (organization.empty()) send_get_organization(message.handle, on_mdm_organization);
            break;
        }
        case Update::RotatingKey:
            desktop.main_window().set_status_text("Connecting...", "Securing your connection..");
            break;
        case Update::ConnectionAttemptTimedOut:
            desktop.main_window().set_status_text("Connection attempt timedOut", "");
            break;
        case Update::TrelkReauth:
            // Set before the chooser runs, so the flag is already in place when show_window picks
            // a window.
            desktop.state().reauth_required = true;
            desktop.show_window();
            break;
        case Update::CaptivePortalDetected:
            desktop.main_window().set_status_text("Captive portal detected",
                                                  "Please log into captive portal");
            break;
        case Update::ClientNotification: {
            // The notification is only logged; nothing appears on screen.
            const auto& n = update.get<Update::ClientNotification>();
            skiv::log::info(main_window_target, "Received a notification to display.",
                            kv("title", n.title), kv("msg", n.msg),
                            kv("support_url", n.support_url));
            break;
        }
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

// Runs on the link's thread and ignores the status and reply text in favour of the cache. An
// organization now present clears REGISTERED and posts the chooser, so it picks login or
// onboarding over the main window.
void on_mdm_organization(ipc::IpcStatus, std::string, IpcHandle handle) {
    const auto organization = ipc_cache().with([](IpcCacheData& c) { return c.organization; });
    if (organization.empty()) return;
    skiv::log::info(main_window_target, "Organization is in mdm.xml, show auth");
    set_flag(REGISTERED, false);
    post_ui_action(handle, [](Desktop& desktop) { desktop.show_window(); });
}

}  // namespace skiv::gui
