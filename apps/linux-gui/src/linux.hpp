#pragma once
// Start-up of the program and the way out of it on a fatal error.

#include <asio/awaitable.hpp>

#include <string>

#include "runtime.hpp"

namespace skiv::gui {

// The start-up task: application directory, logging, the four channels; then the main thread
// serves the link for the rest of the process. Never completes.
asio::awaitable<void> start_app(Runtime& runtime);

// Shows a critical error before the GTK thread exists, in a GTK application of its own, and
// waits: dismissing the window ends the process.
void terminate_app_from_ui_thread(const std::string& message);

}  // namespace skiv::gui
