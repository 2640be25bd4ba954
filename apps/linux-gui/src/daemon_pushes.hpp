#pragma once
// The daemon's pushes on the GTK thread: status and transient updates set the main window's
// texts and switch, keep REGISTERED current and start the chains they call for; a tray click runs
// the window chooser.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc_types.hpp"
#include "taskbar_icon.hpp"

namespace skiv::gui {

class Desktop;

void on_tray_message(Desktop& desktop, std::uint8_t message);
void on_daemon_status(Desktop& desktop, const TaskbarIcon& icon, DaemonStatusMessage message);
void on_transient_update(Desktop& desktop, const TaskbarIcon& icon, TransientUpdateMessage message);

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

}  // namespace skiv::gui
