#include "main_window.hpp"

#include "ipc.hpp"
#include "log_files/log.hpp"

namespace skiv::gui {

namespace {

bool is_success(const ipc::IpcStatus &status) {
  return ipc::ipc_status_eq(status,
                            ipc::IpcStatus(ipc::IpcStatus::Kind::Success));
}

// Window work of the chain; the windows add theirs as they arrive.
void show_window_after_mode_change() {}
void refresh_organization_action() {}

} // namespace

bool mode_counts_as_registered(const settings::OperationMode &mode) {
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

void post_ui_action(const IpcHandle &handle, UiAction action) {
  handle.ui_action_sender.send(std::move(action));
}

void request_app_settings(const IpcHandle &handle) {
  const auto mode =
      ipc_cache().with([](IpcCacheData &c) { return c.operation_mode; });
  const bool had_mode = mode.has_value();
  const bool was_registered = had_mode && mode_counts_as_registered(*mode);
  send_get_app_settings(
      handle,
      [had_mode, was_registered](ipc::IpcStatus s,
                                 settings::GlobalConfiguration c, IpcHandle h) {
        on_app_settings_refresh_result(had_mode, was_registered, std::move(s),
                                       std::move(c), std::move(h));
      });
}

void on_app_settings_refresh_result(bool had_mode, bool was_registered,
                                    ipc::IpcStatus status,
                                    settings::GlobalConfiguration,
                                    IpcHandle handle) {
  if (!is_success(status))
    return;
  const auto mode =
      ipc_cache().with([](IpcCacheData &c) { return c.operation_mode; });
  const bool registered = mode && mode_counts_as_registered(*mode);
  REGISTERED.store(registered, std::memory_order_relaxed);
  if (had_mode && registered != was_registered)
    post_ui_action(handle, show_window_after_mode_change);
  send_get_organization(handle, on_organization_refresh_result);
}

void on_organization_refresh_result(ipc::IpcStatus status,
                                    std::string organization,
                                    IpcHandle handle) {
  if (!is_success(status))
    return;
  post_ui_action(handle, refresh_organization_action);
  send_get_support_url(handle, on_support_url_refresh_result);
  if (!organization.empty())
    send_get_virtual_networks(handle, ignore_reply_result);
}

void on_support_url_refresh_result(ipc::IpcStatus status, std::string,
                                   IpcHandle handle) {
  if (!is_success(status))
    return;
  post_ui_action(handle, refresh_organization_action);
}

void ignore_reply_result(ipc::IpcStatus, std::string, IpcHandle) {}

namespace main_window {
void init(const IpcHandle &handle) {
  request_app_settings(handle);
  send_get_daemon_status(handle);
}
} // namespace main_window

} // namespace skiv::gui
