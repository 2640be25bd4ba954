#pragma once
// IP addresses, networks and socket addresses with their text and debug forms.
// Text forms: dotted decimal for IPv4; RFC 5952 for IPv6 (lower case, longest zero run as ::);
// networks "addr/prefix"; socket addresses "1.2.3.4:80", "[::1]:80" and "[fe80::1%3]:80" (an
// IPv6 scope id, printed when not 0). Ports and scope ids are decimal, leading zeros allowed.
// The debug form (fmt formatter) is the text form without quotation marks.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace skiv::json {

struct IpAddr {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

    static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return {Family::V4, {a, b, c, d}};
    }
    static IpAddr v6(const std::array<std::uint8_t, 16>& b) { return {Family::V6, b}; }
    bool is_v4() const { return family == Family::V4; }

    static std::optional<IpAddr> parse(std::string_view text);  // either family
    static std::optional<IpAddr> parse_v4(std::string_view text);
    static std::optional<IpAddr> parse_v6(std::string_view text);
    std::string to_string() const;

    auto operator<=>(const IpAddr&) const = default;
};

struct IpNetwork {
    IpAddr addr;
    std::uint8_t prefix = 0;  // at most 32 (IPv4) or 128 (IPv6)

    static std::optional<IpNetwork> parse(std::string_view text);  // "addr/prefix", prefix required
    std::string to_string() const;

    auto operator<=>(const IpNetwork&) const = default;
};

struct SocketAddr {
    IpAddr ip;
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;  // IPv6 only; 0 when none

    static std::optional<SocketAddr> parse(std::string_view text);
    std::string to_string() const;

    auto operator<=>(const SocketAddr&) const = default;
};

}  // namespace skiv::json

template <>
struct fmt::formatter<skiv::json::IpAddr> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::IpAddr& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
    }
};
template <>
struct fmt::formatter<skiv::json::IpNetwork> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::IpNetwork& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
    }
};
template <>
struct fmt::formatter<skiv::json::SocketAddr> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::SocketAddr& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
    }
};
