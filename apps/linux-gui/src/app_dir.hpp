#pragma once
// The application directory: orvanta-skiv-gui in the user's data directory, created on first use.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace skiv::gui {

inline constexpr std::string_view app_dir_name = "orvanta-skiv-gui";

// A failure of the directory, with the path start-up goes on with should the process survive it.
struct AppDirFailure {
    std::string message;
    std::string path;
};

// The user's data directory by the XDG rules: XDG_DATA_HOME when absolute, else .local/share
// under HOME, else under the password database's home directory. Empty when there is none.
std::string user_data_dir();

// Works the path out and creates the directory (mode 0777, last component only).
Result<std::string, AppDirFailure> resolve_app_dir();

// The directory, worked out and created by the first call and kept for the process; a failure is
// kept too, and the caller decides what to show for it.
const Result<std::string, AppDirFailure>& app_dir();

// The path to go on with: the directory, or after a failure the path the failure names.
std::string app_dir_path();

}  // namespace skiv::gui
