/*
 * Writes the quoted debug form of text into a memory buffer. Bytes below 0x80 are escaped when
 * they are quotes, backslashes or control characters. Bytes from 0x80 up are copied as whole UTF-8
 * sequences only when utf8_len accepts them; each rejected byte becomes U+FFFD. debug_str runs the
 * same writer and returns a std::string.
 */
#include "core/debug.hpp"

namespace skiv {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (b < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms;
    // bytes from 0xF5 up would pass U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above
    // U+10FFFF; e.g. ED A0 80 decodes to 0xD800 and gives 0.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

}  // namespace

void write_debug_str(fmt::memory_buffer& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const std::size_t n = utf8_len(s, i);
            // A bad sequence consumes only its first byte, so the bytes after it are checked again
            // on their own; e.g. a lone C3 at the end becomes one U+FFFD.
            if (n == 0) {
                out.append(std::string_view("\xEF\xBF\xBD"));
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append(std::string_view("\\\""));
                break;
            case '\\':
                out.append(std::string_view("\\\\"));
                break;
            case '\n':
                out.append(std::string_view("\\n"));
                break;
            case '\r':
                out.append(std::string_view("\\r"));
                break;
            case '\t':
                out.append(std::string_view("\\t"));
                break;
            case '\0':
                out.append(std::string_view("\\0"));
                break;
            default:
                if (u < 0x20 || u == 0x7F)
                    fmt::format_to(fmt::appender(out), "\\u{{{:x}}}", u);
                else
                    out.push_back(c);
        }
        ++i;
    }
    out.push_back('"');
}

std::string debug_str(std::string_view s) {
    fmt::memory_buffer buf;
    write_debug_str(buf, s);
    return fmt::to_string(buf);
}

}  // namespace skiv
