/*
 * Declares the records for tunnel statistics and DNS proxy counters, and a kind-tagged union that
 * either disables DNS fallbacks or lists their socket addresses. Each type has a read_value
 * overload that fills it from a JSON value and reports success as a bool, and a fmt formatter that
 * gives its log form. The records compare member by member through defaulted equality.
 */
#pragma once
// The daemon's state in numbers: tunnel statistics, DNS proxy counts, DNS fallback servers.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/kind_union.hpp"
#include "json/net_types.hpp"

namespace skiv::json {
class Value;
}

namespace skiv::ipc {

// JSON names: wireguard, masque, http2, none; log names below.
enum class StatsTunnelProtocol : std::uint8_t { Wireguard, Http3, Http2, None };

struct SkivStats {
    // The IPv4 endpoint as four address bytes.
    std::array<std::uint8_t, 4> v4_endpoint{};
    // The IPv6 endpoint as eight 16-bit groups.
    std::array<std::uint16_t, 8> v6_endpoint{};
    bool skiv_is_on = false;
    std::int64_t time_since_handshake = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    std::int32_t estimated_latency_ms = 0;
    float estimated_loss = 0;
    // Stays None unless a read sets it, so a default-built record names no tunnel protocol.
    StatsTunnelProtocol protocol = StatsTunnelProtocol::None;
    friend bool operator==(const SkivStats&, const SkivStats&) = default;
};

struct DnsStats {
    bool dns_proxy_enabled = false;
    double avg_duration_millis = 0;
    std::uint32_t timed_out = 0;
    std::uint32_t no_records_found = 0;
    std::uint32_t other_error = 0;
    std::uint32_t success = 0;
    std::uint32_t total = 0;
    friend bool operator==(const DnsStats&, const DnsStats&) = default;
};

enum class DnsFallbacksKind : std::uint8_t { Disabled, Fallbacks };
// Disabled carries no payload, and Fallbacks carries the list of server socket addresses.
struct DnsFallbacks
    : KindUnion<DnsFallbacksKind, std::monostate, std::vector<skiv::json::SocketAddr>> {
    using KindUnion::KindUnion;
    // Adding a kind without a matching payload type, or the reverse, stops this from compiling.
    static_assert(kind_count == static_cast<std::size_t>(Kind::Fallbacks) + 1);
};

bool read_value(json::Value v, StatsTunnelProtocol& out);
bool read_value(json::Value v, SkivStats& out);
bool read_value(json::Value v, DnsStats& out);
bool read_value(json::Value v, DnsFallbacks& out);

}  // namespace skiv::ipc

// Deriving from the string_view formatter lets these formatters use its parse, so format specs are
// handled as they are for strings.
template <>
struct fmt::formatter<skiv::ipc::StatsTunnelProtocol> : fmt::formatter<std::string_view> {
    format_context::iterator format(skiv::ipc::StatsTunnelProtocol v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::SkivStats> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::SkivStats& v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::DnsStats> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::DnsStats& v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::DnsFallbacks> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::DnsFallbacks& v, format_context& ctx) const;
};
