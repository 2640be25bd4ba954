#pragma once
// The application directory: orvanta-skiv-gui in the user's data directory, created on first use.

#include <string>
#include <string_view>

#include "json/result.hpp"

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

// resolve_app_dir, with each failure handed to terminate_app_from_ui_thread.
std::string init_app_dir();

// The path as text; the first call runs init_app_dir and keeps its result for the process.
std::string app_dir();

}  // namespace skiv::gui
