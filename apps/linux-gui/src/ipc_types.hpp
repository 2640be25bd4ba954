#pragma once
// What travels between the windows and the daemon link: the four channels' elements and the
// handle that bundles their senders.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "command_channel.hpp"
#include "glib_channel.hpp"
#include "skiv-ipc/proto.hpp"
#include "skiv-primitives/daemon_status.hpp"
#include "skiv-settings/global_configuration.hpp"
#include "skiv-settings/modes.hpp"

namespace skiv::gui {

struct IpcHandle;

// A one-shot closure that the GTK thread runs.
using UiAction = std::function<void()>;

// The result callback a command carries; its reply handler calls it once, on the link's thread.
using StatusCallback = std::function<void(ipc::IpcStatus, IpcHandle)>;
using TextCallback = std::function<void(ipc::IpcStatus, std::string, IpcHandle)>;
using SettingsCallback =
    std::function<void(ipc::IpcStatus, settings::GlobalConfiguration, IpcHandle)>;
// One struct per daemon command: its payload and the result callback its reply handler calls.
// A new command is one more alternative of GuiCommand; the dispatcher's visit then fails to
// compile until it has a handler.
namespace command {
struct NewRegistration {
    StatusCallback callback;
};
struct SetAlwaysOnTrue {
    StatusCallback callback;
};
struct SetAlwaysOnFalse {
    StatusCallback callback;
};
struct GetDaemonStatus {
    StatusCallback callback;
};
struct ResetSettings {
    StatusCallback callback;
};
struct GetOrganization {
    TextCallback callback;
};
struct GetAppSettings {
    SettingsCallback callback;
};
struct SetMode {
    settings::ServiceMode mode;
    StatusCallback callback;
};
struct GetVirtualNetworks {
    TextCallback callback;
};
struct SetVirtualNetwork {
    std::string id;
    StatusCallback callback;
};
struct GetSupportUrl {
    TextCallback callback;
};
}  // namespace command

using GuiCommand =
    std::variant<command::NewRegistration, command::SetAlwaysOnTrue, command::SetAlwaysOnFalse,
                 command::GetDaemonStatus, command::ResetSettings, command::GetOrganization,
                 command::GetAppSettings, command::SetMode, command::GetVirtualNetworks,
                 command::SetVirtualNetwork, command::GetSupportUrl>;

struct GuiCommandMessage {
    GuiCommand command;
    // The main switch's generation that the command's chain began under; 0 outside a chain.
    std::uint64_t switch_generation = 0;
};

struct DaemonStatusMessage;
struct TransientUpdateMessage;

// One sender of each channel; every GUI callback that talks to the link carries a copy.
struct IpcHandle {
    GlibSender<DaemonStatusMessage> status_sender;
    GlibSender<TransientUpdateMessage> updates_sender;
    GlibSender<UiAction> ui_action_sender;
    CommandSender<GuiCommandMessage> command_sender;
    // Set in the copy that a reply handler passes on, so that the commands a result callback
    // queues carry their chain's switch generation.
    std::uint64_t switch_generation = 0;
};

struct DaemonStatusMessage {
    primitives::DaemonStatus status;
    IpcHandle handle;
};

struct TransientUpdateMessage {
    ipc::TransientUpdate update;
    IpcHandle handle;
};

}  // namespace skiv::gui
