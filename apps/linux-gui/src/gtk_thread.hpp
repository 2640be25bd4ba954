#pragma once
// The GTK thread: its start, the application's activation, and the critical error window that
// runs in a GTK application of its own before that thread exists.

#include <string>
#include <vector>

#include "ipc_types.hpp"
#include "taskbar_icon.hpp"

namespace skiv::gui {

class Desktop;

// The "activate" handler of the GTK thread's application.
void main_window_activate(Desktop& desktop, const IpcHandle& handle);

namespace main_window {
// The first two requests: settings with their refresh chain, then the daemon's status.
void queue_first_requests(const IpcHandle& handle);

// Queues the first two requests, which wait in the command channel until the first connection
// stands, and starts the GTK thread, whose application runs with `args`.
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
