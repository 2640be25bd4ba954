#include "register_skiv_cli.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "log_files/log.hpp"

namespace skiv::gui {

namespace {

// Searched when PATH is unset or empty. GLib's own fallback ends in the working directory, which
// would run whatever skiv-cli happens to lie there.
constexpr std::string_view fallback_search_path = "/usr/local/bin:/usr/bin:/bin";

std::optional<std::string> find_in_fallback_path(std::string_view program) {
    std::string_view dirs = fallback_search_path;
    while (!dirs.empty()) {
        const auto colon = std::min(dirs.find(':'), dirs.size());
        std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(program);
        dirs.remove_prefix(std::min(colon + 1, dirs.size()));
        if (g_file_test(candidate.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return candidate;
    }
    return std::nullopt;
}

bool path_is_set() {
    const char* path = std::getenv("PATH");
    return path != nullptr && *path != '\0';
}

// Runs in the child between fork and exec, so only async-signal-safe calls. A session of its own
// makes a process group that a kill can reach the tool's helpers through, and keeps the tool out
// of the terminal's job control: a terminal that is not its controlling one never stops it for
// reading, as a background group of the program's terminal would be.
void own_session(gpointer) {
    ::setsid();
}

// Only while `pid` is not reaped: until then neither it nor its group id can be reused. The child
// alone when it couldn't make its group.
void kill_tool(pid_t pid) noexcept {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// The tools not yet reaped, for ending them with the program from any thread or a signal handler,
// so without locks. An ender counts itself in `enders` before it reads a slot, and a waiter that
// has emptied its slot reaps only once no ender is at work: no kill reaches a reaped id.
constexpr std::size_t tool_slots = 16;
std::array<std::atomic<pid_t>, tool_slots> unreaped_tools{};
std::atomic<unsigned> enders{0};
std::atomic<bool> program_ending{false};
static_assert(std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Returns the slot taken, or nullptr when every slot is taken (the tool then can't be ended with
// the program; more than a handful of tools at once never happens: one enrolment at a time, each
// killed at its bound).
std::atomic<pid_t>* track_tool(pid_t pid) {
    for (auto& slot : unreaped_tools) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) {
            // Seen by an end that began before the slot was filled.
            if (program_ending.load()) kill_tool(pid);
            return &slot;
        }
    }
    return nullptr;
}

void untrack_tool(std::atomic<pid_t>* slot) {
    if (slot == nullptr) return;
    slot->store(0);
    while (enders.load() != 0) std::this_thread::yield();
}

}  // namespace

void end_skiv_cli_tools() noexcept {
    program_ending.store(true);
    enders.fetch_add(1);
    for (auto& slot : unreaped_tools) {
        if (const pid_t pid = slot.load(); pid > 0) kill_tool(pid);
    }
    enders.fetch_sub(1);
}

void SkivCliRun::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (pid_ > 0) kill_tool(pid_);
}

bool register_skiv_cli(SkivCliRun* run) {
    log::info(register_skiv_cli_target, "register_skiv_cli");
    // No shell: the arguments go to the program as they are.
    std::string program = "skiv-cli";
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_DO_NOT_REAP_CHILD);
    if (path_is_set()) {
        flags = static_cast<GSpawnFlags>(flags | G_SPAWN_SEARCH_PATH);
    } else if (auto found = find_in_fallback_path(program)) {
        program = std::move(*found);
    } else {
        log::error(register_skiv_cli_target,
                   std::string("Couldn't run skiv-cli: ") + g_strerror(ENOENT));
        return false;
    }
    char accept[] = "--accept-tos";
    char registration[] = "registration";
    char callback[] = "initialize-token-callback";
    char* argv[] = {program.data(), accept, registration, callback, nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // Without output pipes the child stays on this process's standard output and error.
    if (!g_spawn_async(nullptr, argv, nullptr, flags, own_session, nullptr, &pid, &error)) {
        log::error(register_skiv_cli_target,
                   std::string("Couldn't run skiv-cli: ") + error->message);
        g_error_free(error);
        return false;
    }
    std::atomic<pid_t>* const slot = track_tool(pid);
    bool ended = false;
    if (run != nullptr) {
        std::lock_guard lock(run->mutex_);
        ended = run->ended_;
        if (ended) kill_tool(pid);  // given up on while it was starting
        run->pid_ = pid;
    }
    // Waits without reaping: until the id is forgotten below, a kill reaches only this child and
    // its group.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    if (run != nullptr) {
        std::lock_guard lock(run->mutex_);
        run->pid_ = 0;
        ended = run->ended_;
    }
    untrack_tool(slot);
    int wait_status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &wait_status, 0);
    } while (reaped < 0 && errno == EINTR);
    const int wait_error = errno;
    g_spawn_close_pid(pid);
    if (reaped < 0) {
        log::error(register_skiv_cli_target,
                   std::string("Couldn't wait for skiv-cli: ") + g_strerror(wait_error));
        return false;
    }
    if (ended) {
        log::info(register_skiv_cli_target, "skiv-cli stopped: the registration was given up");
        return false;
    }
    if (!WIFEXITED(wait_status)) {
        log::error(register_skiv_cli_target, "skiv-cli was terminated before it could start");
        return false;
    }
    if (const int code = WEXITSTATUS(wait_status); code != 0) {
        log::error(register_skiv_cli_target,
                   "skiv-cli terminated with code " + std::to_string(code));
        return false;
    }
    log::info(register_skiv_cli_target, "'skiv_cli' registered");
    return true;
}

}  // namespace skiv::gui
