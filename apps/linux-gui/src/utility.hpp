#pragma once
// Small desktop services every window uses: the browser, the pictures, the OS check.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace skiv::gui {

inline constexpr std::string_view utility_target = "skiv_taskbar::utility";

// Opens an absolute URL in the default browser; false (and an ERROR line) when it doesn't parse
// or no browser starts.
bool open_url(std::string_view url);

// The page `path` on the portal of a team or organization: https://<name>.<access domain><path>.
// The name comes from the user or the daemon, so it must be a sequence of host labels; anything
// else (a port, path, query or user part riding in on it) could send the browser to another host
// and yields the reason instead. An empty name gives the bare ".<access domain>" host, which
// can't leave the domain.
Result<std::string, std::string> portal_url(std::string_view name, std::string_view path);

// The picture's path in the image directory, or the message of a critical error when the
// directory is missing or the path isn't text.
Result<std::string, std::string> image_path(std::string_view name);
// base + ".light" or ".dark" + ".png".
Result<std::string, std::string> themed_image_path(std::string_view base, bool light);

// IS_CENTOS: the release ID contains "centos"; computed once.
bool is_centos();
// The decision behind is_centos, with its log lines: read_error when the release information
// can't be read, else its ID (null when it has none).
bool centos_from_os_info(const char* read_error, const char* id);
// The same decision from an os-release file at `path`.
bool centos_from_os_release(const char* path);
// The value of the ID line in os-release text, unquoted; nothing when there is no ID line.
std::optional<std::string> os_release_id(std::string_view contents);

}  // namespace skiv::gui
