#pragma once
// The channel elements and the handle that bundles the four senders. The element types are
// placeholders until the link and the windows define what travels on each channel.

#include <functional>

#include "command_channel.hpp"
#include "glib_channel.hpp"

namespace skiv::gui {

struct DaemonStatusMessage {};
struct TransientUpdateMessage {};
struct GuiCommandMessage {};
using UiAction = std::function<void()>;

// One sender of each channel; every GUI callback that talks to the link carries a copy.
struct IpcHandle {
    GlibSender<DaemonStatusMessage> status_sender;
    GlibSender<TransientUpdateMessage> updates_sender;
    GlibSender<UiAction> ui_action_sender;
    CommandSender<GuiCommandMessage> command_sender;
};

}  // namespace skiv::gui
