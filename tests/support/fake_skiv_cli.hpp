#pragma once
// Reading back what the fake skiv-cli (tests/fixtures/fake_skiv_cli.cpp) did.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "answer_bound.hpp"
#include "read_file.hpp"

namespace skiv::test_support {

// The process id the fake tool wrote to `file`, once it has; 0 when it hasn't within the answer
// bound. Runs no main loop, so a time limit that fires on one can't end the tool meanwhile.
inline pid_t wait_for_pid_file(const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + answer_bound;
    pid_t pid = 0;
    while (!(std::ifstream(file) >> pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

// Whether the process has ended: gone, or a zombie not yet reaped by whoever adopted it.
inline bool has_ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The state follows the command name, which is in parentheses and may hold any character.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace skiv::test_support
