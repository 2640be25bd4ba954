/*
 * Finds and creates the application's directory under the user's XDG data directory. user_data_dir
 * chooses XDG_DATA_HOME, HOME or the password entry's home. resolve_app_dir appends the directory
 * name, refuses a path that isn't valid UTF-8, and creates the last component when it is not
 * already a directory. app_dir runs this once per process in a function-local static, and
 * app_dir_path turns either outcome into a path to go on with.
 */
#include "app_dir.hpp"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/debug.hpp"

namespace skiv::gui {
namespace {

std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    // A fixed 16384-byte buffer holds getpwuid_r's strings; a failed lookup or a missing entry
    // gives the empty string.
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

// The text in double quotes, escaped as debug text, with each byte that isn't valid UTF-8 written
// as \xNN.
std::string debug_bytes(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        const gchar* end = nullptr;
        g_utf8_validate_len(s.data(), s.size(), &end);
        // end marks the first invalid byte, or the end when all bytes are valid. For example,
        // "a\xFFb" gives valid 1: "a" is escaped, \xFF is written, and the loop resumes at "b".
        const auto valid = static_cast<std::size_t>(end - s.data());
        if (valid > 0) {
            const std::string quoted = skiv::debug_str(s.substr(0, valid));
            // The first and last characters of debug_str's output are dropped, so the pieces join
            // inside the single pair of quotes added here.
            out.append(quoted, 1, quoted.size() - 2);
        }
        if (valid < s.size()) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[valid]));
        s.remove_prefix(std::min(valid + 1, s.size()));
    }
    return out + "\"";
}

}  // namespace

std::string user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    std::string home = home_dir();
    if (home.empty()) return {};
    if (home.back() != '/') home += '/';
    return home + ".local/share";
}

Result<std::string, AppDirFailure> resolve_app_dir() {
    std::string data = user_data_dir();
    if (data.empty()) return Err(AppDirFailure{"Failed to find the user's data directory", ""});
    if (data.back() != '/') data += '/';
    std::string path = data + std::string(app_dir_name);
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return Err(AppDirFailure{"Invalid path Err(" + debug_bytes(path) + ")", ""});

    struct stat st {};
    const bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // An existing directory is kept as it is; a failed mkdir still carries the path so start-up
    // can go on with it.
    if (!is_dir && ::mkdir(path.c_str(), 0777) != 0)
        return Err(AppDirFailure{"Error creating " + skiv::debug_str(path), path});
    return path;
}

const Result<std::string, AppDirFailure>& app_dir() {
    // Never changes once set, so callers may keep the reference.
    static const Result<std::string, AppDirFailure> dir = resolve_app_dir();
    return dir;
}

std::string app_dir_path() {
    const auto& dir = app_dir();
    return dir ? dir.value() : dir.error().path;
}

}  // namespace skiv::gui
