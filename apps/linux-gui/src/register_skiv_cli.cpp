#include "register_skiv_cli.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace

bool register_skiv_cli() {
    log::info(register_skiv_cli_target, "register_skiv_cli");
    // No shell: the arguments go to the program as they are.
    std::string program = "skiv-cli";
    auto flags = G_SPAWN_CHILD_INHERITS_STDIN;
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
    int wait_status = 0;
    GError* error = nullptr;
    // Null output pointers leave the child on this process's standard output and error.
    if (!g_spawn_sync(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, nullptr,
                      &wait_status, &error)) {
        log::error(register_skiv_cli_target,
                   std::string("Couldn't run skiv-cli: ") + error->message);
        g_error_free(error);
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
