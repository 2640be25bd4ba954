#pragma once
// Registers the command-line tool as the handler of the browser's login callback.

#include <sys/types.h>

#include <mutex>
#include <string_view>

namespace skiv::gui {

inline constexpr std::string_view register_skiv_cli_target = "skiv_taskbar::register_skiv_cli";

// One run of the tool, which another thread may give up on.
class SkivCliRun {
  public:
    // Kills the tool and the processes it started if it still runs (the thread waiting for it
    // reaps it), or keeps it from starting. Never waits.
    void end();

  private:
    friend bool register_skiv_cli(SkivCliRun* run);
    std::mutex mutex_;
    // The child while it is not yet reaped, so that a kill can't reach a reused process id.
    pid_t pid_ = 0;
    bool ended_ = false;
};

// Runs `skiv-cli --accept-tos registration initialize-token-callback` from PATH (a fixed system
// path when PATH is unset or empty, never the working directory), in a session of its own, and
// waits for it; true when it exits with 0. A run ended through `run` counts as failed.
bool register_skiv_cli(SkivCliRun* run = nullptr);

// For the program's end: kills every tool not yet reaped, with the processes it started, and any
// tool started from now on. Async-signal-safe; never waits.
void end_skiv_cli_tools() noexcept;

}  // namespace skiv::gui
