#pragma once
// Registers the command-line tool as the handler of the browser's login callback.

#include <string_view>

namespace skiv::gui {

inline constexpr std::string_view register_skiv_cli_target = "skiv_taskbar::register_skiv_cli";

// Runs `skiv-cli --accept-tos registration initialize-token-callback` from PATH (a fixed system
// path when PATH is unset or empty, never the working directory) and waits for it;
// true when it exits with 0.
bool register_skiv_cli();

}  // namespace skiv::gui
