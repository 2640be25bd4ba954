#pragma once
// The GTK thread: its start, the application's activation, the window chooser, the daemon's pushes
// on this thread, and the result callbacks of the windows' commands with the UI actions they post.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc_types.hpp"
#include "taskbar_icon.hpp"
#include "window_flags.hpp"

namespace skiv::gui {

inline constexpr std::string_view main_window_target = "skiv_taskbar::main_window";

// A cached mode of DnsOverHttps, SkivWithDnsOverHttps, PostureOnly or TunnelOnly.
bool mode_counts_as_registered(const settings::OperationMode& mode);
// REGISTERED as the cache says now (false without a cached mode).
void update_registered_from_cache();

// ---- The chooser (GTK thread) ----------------------------------------------------------------

// Shows the one window the flags and the cache call for: re-authentication, IPC error, a pending
// error, onboarding, then the main or the login window.
void show_window();

// ---- Pushes (GTK thread) ----------------------------------------------------------------------

void on_tray_message(std::uint8_t message);
void on_daemon_status(const TaskbarIcon& icon, DaemonStatusMessage message);
void on_transient_update(const TaskbarIcon& icon, TransientUpdateMessage message);

// What a status push does to the main window: texts to set (both or neither) and the switch.
struct StatusView {
    std::optional<std::string> status;
    std::optional<std::string> description;
    std::optional<bool> switch_on;
};
StatusView daemon_status_view(const primitives::DaemonStatus& status);
std::string unable_reason_text(const primitives::UnableReason& reason);

// Chains a push starts (link's thread).
void on_connected_settings(ipc::IpcStatus status, settings::GlobalConfiguration config,
                           IpcHandle handle);
void on_mdm_organization(ipc::IpcStatus status, std::string organization, IpcHandle handle);

// ---- UI actions -------------------------------------------------------------------------------

// Sends the action to the GTK thread; dropped unrun when the GTK side is gone. Any thread.
void post_ui_action(const IpcHandle& handle, UiAction action);
// Receiver of ui_action_channel: runs each action once, in the order posted.
void run_ui_actions(UiAction action);

// ---- Result callbacks (link's thread: they only queue commands and post actions) -------------

// GetAppSettings with the refresh chain behind it (organization, support URL, virtual networks).
void request_app_settings(const IpcHandle& handle);
void on_app_settings_refresh_result(bool had_mode, bool was_registered, ipc::IpcStatus status,
                                    settings::GlobalConfiguration config, IpcHandle handle);
void on_organization_refresh_result(ipc::IpcStatus status, std::string organization,
                                    IpcHandle handle);
void on_support_url_refresh_result(ipc::IpcStatus status, std::string url, IpcHandle handle);
void ignore_reply_result(ipc::IpcStatus status, std::string text, IpcHandle handle);

void on_register_result(ipc::IpcStatus status, IpcHandle handle);
void on_connect_result(ipc::IpcStatus status, IpcHandle handle);
void on_disconnect_result(ipc::IpcStatus status, IpcHandle handle);
void on_set_mode_skiv_result(ipc::IpcStatus status, IpcHandle handle);
void on_set_mode_doh_result(ipc::IpcStatus status, IpcHandle handle);
void on_logout_reset_result(ipc::IpcStatus status, IpcHandle handle);
void on_enroll_reset_result(std::string url, ipc::IpcStatus status, IpcHandle handle);
void on_set_virtual_network_result(ipc::IpcStatus status, IpcHandle handle);

// ---- The GTK thread ---------------------------------------------------------------------------

// The "activate" handler of the GTK thread's application.
void main_window_activate(const IpcHandle& handle);

namespace main_window {
// The first two requests: settings with their refresh chain, then the daemon's status.
void queue_first_requests(const IpcHandle& handle);

// Queues the first two requests (settings with their refresh chain, then the daemon's status),
// which wait in the command channel until the first connection stands, and starts the GTK thread.
// `args` is the command line the GTK application runs with.
void init(GlibReceiver<DaemonStatusMessage> status_rx,
          GlibReceiver<TransientUpdateMessage> updates_rx, GlibReceiver<UiAction> ui_action_rx,
          const IpcHandle& handle, std::vector<std::string> args);
}  // namespace main_window

// The GTK thread's body: tray icon, channel receivers, program name, onboarding marker, then the
// application's main loop with `args` until it stops. `spawn` runs the tray service (default: a
// thread of its own).
void main_window_init_task(GlibReceiver<DaemonStatusMessage> status_rx,
                           GlibReceiver<TransientUpdateMessage> updates_rx,
                           GlibReceiver<UiAction> ui_action_rx, IpcHandle handle,
                           std::vector<std::string> args, TraySpawner spawn = {});

// The critical error window in a GTK application of its own on this thread, run with `args`;
// returns when that application stops (dismissing the window ends the process first).
void terminate_app_task(std::string message, std::vector<std::string> args);

}  // namespace skiv::gui
