#include "utility.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/debug.hpp"
#include "log_files/log.hpp"
#include "url/url.hpp"

namespace skiv::gui {
namespace {

using skiv::log::kv;

// Frees a GError on every return path once a GLib call has set it.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Letters, digits and inner hyphens; non-ASCII bytes are left to the IDNA step of the URL parser.
bool is_host_label(std::string_view label) {
    // An empty label rejects names such as "a..b", ".a" or "a."; 63 is the longest DNS label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x80 || g_ascii_isalnum(c) || c == '-';
    });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return g_ascii_tolower(c); });
    return out;
}

// Labels are dots plus one: "a.b.c" gives 3.
std::size_t label_count(std::string_view host) {
    return static_cast<std::size_t>(std::count(host.begin(), host.end(), '.')) + 1;
}

}  // namespace

Result<std::string, std::string> portal_url(std::string_view name, std::string_view path) {
    const std::string_view domain = build::access_domain;
    std::string url = fmt::format("https://{}.{}{}", name, domain, path);
    // An empty name skips every check and returns the formatted URL as is.
    if (name.empty()) return url;

    const auto not_a_host = [&] { return fmt::format("{} is not a host name", skiv::dbg(name)); };
    // For "a.b" the first pass checks "a" and sets start to 2; find then gives npos, substr clamps
    // the huge length, "b" is checked, and the loop ends.
    for (std::size_t start = 0;;) {
        const auto dot = name.find('.', start);
        if (!is_host_label(name.substr(start, dot - start))) return Err(not_a_host());
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // IDNA may map a non-ASCII character onto a delimiter: the parsed URL must still be the same
    // number of labels under the access domain, with nothing after the host but the path.
    const auto parsed = skiv::url::parse(url);
    if (!parsed)
        return Err(fmt::format("{}: {}", not_a_host(), skiv::url::error_text(parsed.error())));
    const std::string& host = parsed->host().value();
    const std::string suffix = "." + ascii_lower(domain);
    // For name "a.b" under domain "x.com" the host must have 2 + 2 = 4 labels; if IDNA turns a
    // character into a dot, the count is 5 and the name is refused. The size check demands
    // something before the suffix.
    const bool same_host = host.size() > suffix.size() && host.ends_with(suffix) &&
                           label_count(host) == label_count(name) + label_count(domain);
    // A port, query, fragment, credentials or a changed path means part of name was read as a
    // delimiter.
    if (!same_host || parsed->port() || parsed->query() || parsed->fragment() ||
        !parsed->username().empty() || !parsed->password().empty() || parsed->path() != path)
        return Err(not_a_host());
    return url;
}

bool open_url(std::string_view url) {
    skiv::log::info(utility_target, fmt::format("url {}", url));
    const auto parsed = skiv::url::parse(url);
    if (!parsed) {
        skiv::log::error(utility_target,
                         fmt::format("Invalid url {}", skiv::url::error_text(parsed.error())));
        return false;
    }
    // The browser gets the URL as parsed, so that it sees the host that was checked.
    const std::string& text = parsed->href();
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        const ErrorPtr error(raw);
        skiv::log::error(utility_target,
                         fmt::format("Failed to open browser for user. Error {}", error->message));
        return false;
    }
    skiv::log::info(utility_target,
                    fmt::format("A browser should have opened at the following URL: {}", text));
    return true;
}

Result<std::string, std::string> image_path(std::string_view name) {
    const std::filesystem::path dir(build::image_dir);
    std::error_code ec;
    // The error_code overload makes a missing or unreadable directory return false instead of
    // throwing.
    if (!std::filesystem::is_directory(dir, ec))
        return Err(fmt::format("{} is not directory", dir.string()));
    std::string joined = (dir / name).string();
    // A name with bytes that are not valid UTF-8 fails here.
    if (!g_utf8_validate(joined.data(), static_cast<gssize>(joined.size()), nullptr))
        return Err(fmt::format("Error contracting path for {}", name));
    return joined;
}

Result<std::string, std::string> themed_image_path(std::string_view base, bool light) {
    // Base "logo" with light set gives "logo.light.png".
    return image_path(fmt::format("{}{}.png", base, light ? ".light" : ".dark"));
}

bool centos_from_os_info(const char* read_error, const char* id) {
    bool centos = false;
    // A read error wins; id is then ignored and the result is false.
    if (read_error != nullptr) {
        skiv::log::error(utility_target, "Failed to read os metadata when checking for OS type",
                         kv("error", std::string_view(read_error)));
    } else if (id == nullptr) {
        skiv::log::error(utility_target, "Invalid id when checking for OS type");
    } else {
        // A case-sensitive substring test.
        centos = std::string_view(id).find("centos") != std::string_view::npos;
    }
    skiv::log::info(utility_target, fmt::format("is_centos: {}", centos));
    return centos;
}

std::optional<std::string> os_release_id(std::string_view contents) {
    std::optional<std::string> id;
    while (!contents.empty()) {
        // With no newline, find gives npos and min clamps it to the size, so a last line without a
        // newline is taken whole.
        const auto end = std::min(contents.find('\n'), contents.size());
        std::string_view line = contents.substr(0, end);
        contents.remove_prefix(std::min(end + 1, contents.size()));
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        // Only a line starting exactly with "ID=" counts; "VERSION_ID=" does not match.
        if (!line.starts_with("ID=")) continue;
        line.remove_prefix(3);
        // Trailing blanks and a carriage return are cut, so CRLF files parse.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // Shell-style quoting: '...' is literal; "..." and bare words take backslash escapes.
        std::string value;
        char quote = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            // ID="centos" gives centos, ID='a\b' keeps the backslash, ID=a\"b gives a"b; a lone
            // trailing backslash is kept, and an unclosed quote runs to the end of the line.
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < line.size()) {
                value += line[++i];
            } else {
                value += c;
            }
        }
        id = std::move(value);  // the last assignment wins, as when the file is sourced
    }
    // Empty when no line starts with ID=.
    return id;
}

bool centos_from_os_release(const char* path) {
    GError* raw = nullptr;
    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path, &contents, &size, &raw)) {
        const ErrorPtr error(raw);
        // The read error is passed on, so a missing file yields false.
        return centos_from_os_info(error->message, nullptr);
    }
    const std::unique_ptr<gchar, decltype(&g_free)> owned(contents, &g_free);
    const auto id = os_release_id(std::string_view(contents, size));
    return centos_from_os_info(nullptr, id ? id->c_str() : nullptr);
}

bool is_centos() {
    // A function-local static: the file is read once, on the first call, and later changes to it
    // are not seen.
    static const bool value = centos_from_os_release("/etc/os-release");
    return value;
}

}  // namespace skiv::gui
