#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim_state.hpp"

namespace skiv::sim {

struct Options {
    std::string socket_path;
    std::optional<std::string> control_path;
    std::chrono::milliseconds step{200};  // between the stages of a connection
    std::chrono::milliseconds delay{0};   // before each reply
    SimState state;
};

struct Usage {
    std::string text;
    int exit_code;
};

// The control commands as they are typed, for the usage text and for the answer to a command the
// simulator does not know.
inline constexpr std::string_view control_commands =
    "push-status JSON, push-update JSON, reply-next IPC_STATUS_JSON, raw-frame TEXT, oversized, "
    "malformed, unknown-id, close, stop-listening, start-listening, delay MS, state";

// Where the program looks for its daemon, worked out the same way from RUNTIME_DIRECTORY.
std::string default_socket_path();

// Reads the command line (without the program name); gives the usage text to print instead
// when the line asks for help or is wrong.
std::variant<Options, Usage> parse_options(const std::vector<std::string>& args);

}  // namespace skiv::sim
