/*
 * Handles UUIDs in four text forms: 32 bare hex digits, 36 hyphenated characters, the hyphenated
 * form in braces, and the hyphenated form after "urn:uuid:". It also makes random version-4 values
 * and prints the lowercase hyphenated form. Parse picks a form by length alone and fills the 16
 * bytes through parse_hex. On failure, reason() scans the input again to explain the first
 * problem: a bad character, a wrong group count or a wrong group length.
 */
#include "core/uuid.hpp"

#include <random>

namespace skiv::json {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, high nibble first. A failure may leave out partly written.
bool parse_hex(std::string_view digits, Uuid& out) {
    if (digits.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_hyphenated(std::string_view s, Uuid& out) {
    // Hyphens at 8, 13, 18 and 23 split the text into groups of 8, 4, 4, 4 and 12 digits.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < 36; ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) digits += s[i];
    return parse_hex(digits, out);
}

// Length of the UTF-8 character that starts at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits pick the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4. Continuation and invalid bytes count as 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut short by the end of the text counts as 1, so the substr calls below stay in
    // bounds.
    return i + n <= s.size() ? n : 1;
}

// Why a text that is no UUID failed: the first bad character, the group count or a group length.
std::string reason(std::string_view input) {
    // offset shifts reported positions back into the unstripped input. simple marks bare input
    // with no braces or prefix.
    std::string_view s = input;
    std::size_t offset = 0;
    bool simple = true;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, s.size() - 2);
        offset = 1;
        simple = false;
    } else if (s.substr(0, 9) == "urn:uuid:") {
        s.remove_prefix(9);
        offset = 9;
        simple = false;
    }
    std::size_t hyphens = 0;
    std::size_t bounds[4] = {};
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = char_len(s, i);
        char c = s[i];
        if (n == 1 && c == '-') {
            // Only the first four hyphen positions are kept; the count goes on beyond that.
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (n > 1 || hex_value(c) < 0) {
            // Positions are 1-based: an x at index 31 is reported "at 32". A multibyte character
            // is shown whole.
            return fmt::format(
                "invalid character: expected an optional prefix of `urn:uuid:` followed by "
                "[0-9a-fA-F-], found `{}` at {}",
                s.substr(i, n), i + offset + 1);
        }
        i += n;
    }
    if (hyphens == 0 && simple)
        return fmt::format("invalid length: expected length 32 for simple format, found {}",
                           s.size());
    // Example: "67e55044-10b1-426f-9247" has 3 hyphens, so "found 4".
    if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
    static constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
    static constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
    // Each hyphen must sit one before the next group's start. Since the earlier groups passed,
    // bounds[g] - starts[g] is group g's true length: a first hyphen at 7 gives "found 7".
    for (std::size_t g = 0; g < 4; ++g)
        if (bounds[g] != starts[g + 1] - 1)
            return fmt::format("invalid group length in group {}: expected {}, found {}", g,
                               lengths[g], bounds[g] - starts[g]);
    // All four hyphens are in place, so the last group is the rest of the text: 35 - 24 = 11.
    return fmt::format("invalid group length in group 4: expected 12, found {}",
                       s.size() - starts[4]);
}

}  // namespace

Result<Uuid, std::string> Uuid::parse(std::string_view s) {
    Uuid u;
    bool ok = false;
    if (s.size() == 32) {
        ok = parse_hex(s, u);
    } else if (s.size() == 36) {
        ok = parse_hyphenated(s, u);
    } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        ok = parse_hyphenated(s.substr(1, 36), u);
    } else if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") {
        ok = parse_hyphenated(s.substr(9), u);
    }
    if (ok) return u;
    return Err<std::string>{reason(s)};
}

Uuid Uuid::new_v4() {
    // Seeded once per thread from random_device; being thread_local, it needs no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    Uuid u;
    // Two 64-bit draws fill the 16 bytes, lowest byte of each draw first.
    for (std::size_t i = 0; i < 16; i += 8) {
        std::uint64_t r = rng();
        for (std::size_t k = 0; k < 8; ++k)
            u.bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Sets the high nibble of byte 6 to 4, which shows as the character at index 14 of to_string.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);
    // Sets the top two bits of byte 8 to binary 10.
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);
    return u;
}

std::string Uuid::to_string() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[bytes[i] >> 4];
        s += hex[bytes[i] & 15];
    }
    return s;
}

bool Uuid::is_nil() const {
    for (auto b : bytes)
        if (b) return false;
    return true;
}

}  // namespace skiv::json
