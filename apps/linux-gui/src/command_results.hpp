#pragma once
// The result callbacks of the windows' commands and the UI actions they post. The callbacks run
// on the link's thread: they read the cache, write REGISTERED, queue commands and post actions,
// and never touch a widget. A window passes the callback of its command straight to the sender.

#include <functional>
#include <string>

#include "ipc_types.hpp"

namespace skiv::gui {

class Desktop;

// A cached mode of DnsOverHttps, SkivWithDnsOverHttps, PostureOnly or TunnelOnly.
bool mode_counts_as_registered(const settings::OperationMode& mode);
// The cached mode is one of those (false without a cached mode).
bool cached_mode_registered();
// REGISTERED as the cache says now.
void update_registered_from_cache();

// ---- UI actions -------------------------------------------------------------------------------

// Work for the GTK thread's desktop.
using DesktopAction = std::function<void(Desktop&)>;
// Sends the action to the GTK thread; any thread. It runs once there, in the order posted, and
// is dropped unrun when the GTK side is gone.
void post_ui_action(const IpcHandle& handle, DesktopAction action);
// Receiver of ui_action_channel.
void run_ui_actions(UiAction action);

// ---- Result callbacks -------------------------------------------------------------------------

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
void on_set_virtual_network_result(ipc::IpcStatus status, IpcHandle handle);
// The enrolment's settings reset: opens `url` whatever the reset's status.
StatusCallback enroll_reset_result(std::string url);

}  // namespace skiv::gui
