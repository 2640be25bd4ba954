/*
 * Parses and prints IP addresses, networks and socket addresses by hand. IpAddr::parse tries
 * dotted IPv4 first and falls back to IPv6; IpNetwork and SocketAddr split off their prefix or
 * port and reuse the address parsers. The two decimal helpers differ: parse_dec, used for octets
 * and prefixes, rejects leading zeros, while parse_number, used for ports and scope ids, allows
 * them.
 */
#include "core/net_types.hpp"

#include <charconv>

namespace skiv::json {

namespace {

// Decimal without sign or leading zeros (a lone 0 allowed), at most `max`.
std::optional<unsigned> parse_dec(std::string_view s, unsigned max, std::size_t max_digits) {
    // The digit bound keeps v from overflowing before the max check; "0" passes but "012" fails.
    if (s.empty() || s.size() > max_digits || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<IpAddr> IpAddr::parse_v4(std::string_view s) {
    IpAddr a;
    for (int i = 0; i < 4; ++i) {
        // The first three parts end at a dot and the last at the end of the text, so in
        // "1.2.3.4.5" the last part is "4.5" and fails as non-decimal.
        std::size_t dot = i < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto part = parse_dec(s.substr(0, dot), 255, 3);
        if (!part) return std::nullopt;
        a.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*part);
        s.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return a;
}

std::optional<IpAddr> IpAddr::parse_v6(std::string_view s) {
    // Up to eight groups with at most one "::"; the last 32 bits may be a dotted IPv4 address.
    std::uint16_t head[8], tail[8];
    std::size_t nh = 0, nt = 0;
    bool gap = false;
    // A leading "::" opens the gap before any group; a single leading colon is an error.
    if (s.size() >= 2 && s.substr(0, 2) == "::") {
        gap = true;
        s.remove_prefix(2);
    } else if (!s.empty() && s[0] == ':') {
        return std::nullopt;
    }
    // Groups before the gap go to head and groups after it go to tail; any ninth group fails.
    auto push = [&](std::uint16_t g) {
        if (nh + nt >= 8) return false;
        (gap ? tail[nt++] : head[nh++]) = g;
        return true;
    };
    while (!s.empty()) {
        std::size_t colon = s.find(':');
        std::string_view part = s.substr(0, colon);
        if (part.find('.') != std::string_view::npos) {
            if (colon != std::string_view::npos) return std::nullopt;
            auto v4 = parse_v4(part);
            if (!v4 || !push(static_cast<std::uint16_t>(v4->bytes[0] << 8 | v4->bytes[1])) ||
                !push(static_cast<std::uint16_t>(v4->bytes[2] << 8 | v4->bytes[3])))
                return std::nullopt;
            s = {};
            break;
        }
        if (part.empty() || part.size() > 4) return std::nullopt;
        unsigned g = 0;
        for (char c : part) {
            int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            g = g << 4 | static_cast<unsigned>(d);
        }
        if (!push(static_cast<std::uint16_t>(g))) return std::nullopt;
        if (colon == std::string_view::npos) {
            s = {};
        } else if (s.substr(colon, 2) == "::") {
            if (gap) return std::nullopt;
            gap = true;
            s.remove_prefix(colon + 2);
        } else {
            s.remove_prefix(colon + 1);
            // A single trailing colon, as in "1:2:", fails here.
            if (s.empty()) return std::nullopt;
        }
    }
    // A gap must stand for at least one zero group, so it allows seven groups at most; e.g. "1::2"
    // has nh=1 and nt=1, with six zero groups between.
    if (gap ? nh + nt > 7 : nh != 8) return std::nullopt;
    IpAddr a;
    a.family = Family::V6;
    std::uint16_t groups[8] = {};
    for (std::size_t i = 0; i < nh; ++i) groups[i] = head[i];
    // Tail groups are right-aligned, so the zero groups fill the space between head and tail.
    for (std::size_t i = 0; i < nt; ++i) groups[8 - nt + i] = tail[i];
    for (std::size_t i = 0; i < 8; ++i) {
        a.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        a.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return a;
}

std::optional<IpAddr> IpAddr::parse(std::string_view s) {
    if (auto a = parse_v4(s)) return a;
    return parse_v6(s);
}

std::string IpAddr::to_string() const {
    if (is_v4()) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
    unsigned g[8];
    for (std::size_t i = 0; i < 8; ++i)
        g[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // IPv4-mapped addresses keep the dotted tail.
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff)
        return fmt::format("::ffff:{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
    // The longest run of two or more zero groups (the first one on a tie) becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        // No separator is written after "::", so all-zero groups print as "::" and a trailing run
        // gives "1::".
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", g[i]);
    }
    return out;
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view s) {
    std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto addr = IpAddr::parse(s.substr(0, slash));
    if (!addr) return std::nullopt;
    auto prefix = parse_dec(s.substr(slash + 1), addr->is_v4() ? 32 : 128, 3);
    if (!prefix) return std::nullopt;
    return IpNetwork{*addr, static_cast<std::uint8_t>(*prefix)};
}

std::string IpNetwork::to_string() const {
    return fmt::format("{}/{}", addr.to_string(), prefix);
}

namespace {
// Decimal digits, leading zeros allowed, at most `max`.
template <class T>
std::optional<T> parse_number(std::string_view s, std::uint64_t max) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // The check after each digit keeps v at or below max, so any number of leading zeros, as
        // in "00080", cannot overflow.
        if (v > max) return std::nullopt;
    }
    return static_cast<T>(v);
}
}  // namespace

std::optional<SocketAddr> SocketAddr::parse(std::string_view s) {
    // "1.2.3.4:80", "[::1]:80" or with a numeric scope id "[fe80::1%3]:80".
    std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = s.substr(0, colon);
    auto port = parse_number<std::uint16_t>(s.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        std::uint32_t scope = 0;
        // The scope id follows '%' and may have leading zeros; an empty id fails.
        if (std::size_t pct = host.find('%'); pct != std::string_view::npos) {
            auto id = parse_number<std::uint32_t>(host.substr(pct + 1), UINT32_MAX);
            if (!id) return std::nullopt;
            scope = *id;
            host = host.substr(0, pct);
        }
        auto ip = IpAddr::parse_v6(host);
        if (!ip) return std::nullopt;
        return SocketAddr{*ip, *port, scope};
    }
    auto ip = IpAddr::parse_v4(host);
    if (!ip) return std::nullopt;
    return SocketAddr{*ip, *port, 0};
}

std::string SocketAddr::to_string() const {
    if (ip.is_v4()) return fmt::format("{}:{}", ip.to_string(), port);
    // A scope id of 0 is not printed, so "[fe80::1%0]:80" prints back as "[fe80::1]:80".
    if (scope_id != 0) return fmt::format("[{}%{}]:{}", ip.to_string(), scope_id, port);
    return fmt::format("[{}]:{}", ip.to_string(), port);
}

}  // namespace skiv::json
