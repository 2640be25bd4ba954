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
using IpcResultCallback = std::variant<StatusCallback, TextCallback, SettingsCallback>;

enum class GuiCommand : std::uint8_t {
    NewRegistration,
    SetAlwaysOnTrue,
    SetAlwaysOnFalse,
    GetDaemonStatus,
    ResetSettings,
    GetOrganization,
    GetAppSettings,
    SetMode,
    GetVirtualNetworks,
    SetVirtualNetwork,
    GetSupportUrl,
};

struct GuiCommandMessage {
    GuiCommand command;
    // The mode of SetMode, the network id of SetVirtualNetwork.
    std::variant<std::monostate, settings::ServiceMode, std::string> payload;
    IpcResultCallback callback;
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
