/*
 * Writes integers and strings into the writer's buffer. Integers are formatted by std::to_chars
 * into a stack array and handed to raw_value as one token. Strings call sep() and then build the
 * quoted text directly in buf_. Bytes needing no escape are copied in runs, and only quote,
 * backslash and bytes below 0x20 are escaped.
 */
#include "json/writer.hpp"

#include <charconv>

namespace skiv::json {

void Writer::uint(std::uint64_t v) {
    // Twenty-four bytes hold the twenty digits of the largest uint64, so to_chars always has room
    // here.
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    raw_value(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
}

void Writer::integer(std::int64_t v) {
    // The widest int64, its minimum, needs twenty characters including the minus sign, which also
    // fits in twenty-four.
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    raw_value(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
}

void Writer::string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    sep();
    buf_.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Any byte at or above 0x20 other than quote and backslash joins the pending run
        // unchanged, so 0x7f and UTF-8 sequences go out raw.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flush the run that ended just before this byte, then start the next run after it.
        buf_.append(s.data() + run, i - run);
        run = i + 1;
        buf_.push_back('\\');
        switch (c) {
            case '"':
                buf_.push_back('"');
                break;
            case '\\':
                buf_.push_back('\\');
                break;
            case '\b':
                buf_.push_back('b');
                break;
            case '\t':
                buf_.push_back('t');
                break;
            case '\n':
                buf_.push_back('n');
                break;
            case '\f':
                buf_.push_back('f');
                break;
            case '\r':
                buf_.push_back('r');
                break;
            default:
                buf_.append("u00");
                buf_.push_back(hex[c >> 4]);
                buf_.push_back(hex[c & 15]);
        }
    }
    // Copies the tail after the last escaped byte, or the whole string when nothing needed
    // escaping.
    buf_.append(s.data() + run, s.size() - run);
    buf_.push_back('"');
}

}  // namespace skiv::json
