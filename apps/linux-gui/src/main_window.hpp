#pragma once
// The main window's side of the link: UI actions posted to the GTK thread, the
// settings refresh chain, and the start of the GTK side.

#include "ipc_types.hpp"
#include "window_flags.hpp"

namespace skiv::gui {

inline constexpr std::string_view main_window_target =
    "skiv_taskbar::main_window";

// A cached mode of DnsOverHttps, SkivWithDnsOverHttps, PostureOnly or
// TunnelOnly.
bool mode_counts_as_registered(const settings::OperationMode &mode);

// Sends the action to the GTK thread; dropped unrun when the GTK side is gone.
// Any thread.
void post_ui_action(const IpcHandle &handle, UiAction action);

// GetAppSettings with the refresh chain behind it (organization, support URL,
// virtual networks).
void request_app_settings(const IpcHandle &handle);

// Links of the refresh chain (run on the link's thread).
void on_app_settings_refresh_result(bool had_mode, bool was_registered,
                                    ipc::IpcStatus status,
                                    settings::GlobalConfiguration config,
                                    IpcHandle handle);
void on_organization_refresh_result(ipc::IpcStatus status,
                                    std::string organization, IpcHandle handle);
void on_support_url_refresh_result(ipc::IpcStatus status, std::string url,
                                   IpcHandle handle);
void ignore_reply_result(ipc::IpcStatus status, std::string text,
                         IpcHandle handle);

namespace main_window {
// Queues the first two requests (settings with their refresh chain, then the
// daemon's status); they wait in the command channel until the first connection
// stands.
void init(const IpcHandle &handle);
} // namespace main_window

} // namespace skiv::gui
