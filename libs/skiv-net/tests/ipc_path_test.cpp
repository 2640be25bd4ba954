/*
 * Checks how the socket name and full path follow RUNTIME_DIRECTORY. The variable is set or
 * cleared for each case in this process, and ipc_socket_name and ipc_socket_path are compared with
 * expected strings. The temporary directory supplies a real directory, a symbolic link to it and a
 * plain file to point the variable at.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "skiv-net/ipc.hpp"

namespace fs = std::filesystem;
using skiv::net::ipc_socket_name;
using skiv::net::ipc_socket_path;
using skiv::net::runtime_directory;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "skiv-net-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Case {
    const char* what;
    std::optional<std::string> env;  // nullopt: unset
    std::string expected_name;
    std::string expected_path;
};

}  // namespace

TEST(IpcSocketPath, FollowsRuntimeDirectory) {
    TempDir tmp;
    const std::string dir = tmp.path.string();
    fs::create_directory(tmp.path / "real");
    fs::create_directory_symlink(tmp.path / "real", tmp.path / "link");
    std::ofstream(tmp.path / "file") << "x";

    // A set, valid UTF-8 variable selects the flat name even when the directory falls back to
    // /run. The trailing-slash case shows the path join does not double the separator.
    const Case cases[] = {
        {"unset", std::nullopt, "orvanta-skiv/skiv_service", "/run/orvanta-skiv/skiv_service"},
        {"not UTF-8", dir + "/\xff", "orvanta-skiv/skiv_service", "/run/orvanta-skiv/skiv_service"},
        {"existing directory", dir, "skiv_service", dir + "/skiv_service"},
        {"trailing slash", dir + "/", "skiv_service", dir + "/skiv_service"},
        {"symbolic link to a directory", dir + "/link", "skiv_service", dir + "/link/skiv_service"},
        {"missing", dir + "/nothing", "skiv_service", "/run/skiv_service"},
        {"a file", dir + "/file", "skiv_service", "/run/skiv_service"},
        {"empty", "", "skiv_service", "/run/skiv_service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env) {
            ::setenv("RUNTIME_DIRECTORY", c.env->c_str(), 1);
        } else {
            ::unsetenv("RUNTIME_DIRECTORY");
        }
        EXPECT_EQ(ipc_socket_name(), c.expected_name);
        EXPECT_EQ(ipc_socket_path(ipc_socket_name()).string(), c.expected_path);
    }
    ::unsetenv("RUNTIME_DIRECTORY");
    // With the variable cleared, the directory itself is /run.
    EXPECT_EQ(runtime_directory(), fs::path("/run"));
}
