#include "register_skiv_cli.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <string>

#include "log_files/log.hpp"

namespace skiv::gui {

bool register_skiv_cli() {
    log::info(register_skiv_cli_target, "register_skiv_cli");
    // No shell: the arguments go to the program as they are.
    char program[] = "skiv-cli";
    char accept[] = "--accept-tos";
    char registration[] = "registration";
    char callback[] = "initialize-token-callback";
    char* argv[] = {program, accept, registration, callback, nullptr};
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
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
