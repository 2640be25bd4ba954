#pragma once
// Start-up of the program and the way out of it on a fatal error.

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

#include "runtime.hpp"

namespace skiv::gui {

// The start-up task: application directory, logging, the four channels; then the main thread
// serves the link for the rest of the process. Never completes. `args` is the process's command
// line, which the GTK applications take unchanged.
asio::awaitable<void> start_app(Runtime& runtime, std::vector<std::string> args);

// Shows a critical error before the GTK thread exists, in a GTK application of its own run with
// `args`, and waits: dismissing the window ends the process.
void terminate_app_from_ui_thread(const std::string& message, const std::vector<std::string>& args);

}  // namespace skiv::gui
