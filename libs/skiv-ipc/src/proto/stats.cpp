/*
 * Reads daemon statistics and DNS fallback settings from JSON and formats them for logs. Endpoint
 * addresses are read as fixed-length arrays, the tunnel protocol through a table of wire names,
 * and each record through a field table in which every field is required. DnsFallbacks is a tagged
 * union: Disabled carries nothing and Fallbacks carries a list.
 */
#include "skiv-ipc/proto/stats.hpp"

#include "core/debug.hpp"
#include "json/reader.hpp"

namespace skiv::ipc {
namespace {

// Fails unless v is an array of exactly N elements, with expecting as the text for the error;
// element i is read into out[i] by the overload for T.
template <class T, std::size_t N>
bool read_array(json::Value v, std::array<T, N>& out, std::string_view expecting) {
    return json::read_fixed_array(
        v, expecting, N, [&](json::Value e, std::size_t i) { return json::read(e, out[i]); });
}

// The v4 endpoint is four bytes; the v6 endpoint below is eight 16-bit groups.
bool read_v4(json::Value v, std::array<std::uint8_t, 4>& out) {
    return read_array(v, out, "an array of length 4");
}
bool read_v6(json::Value v, std::array<std::uint16_t, 8>& out) {
    return read_array(v, out, "an array of length 8");
}

// Reads into a local and only then replaces out, so a failed read leaves out unchanged.
bool read_fallback_list(json::Value v, DnsFallbacks& out) {
    DnsFallbacks f(DnsFallbacks::Kind::Fallbacks);
    if (!json::read(v, f.get<DnsFallbacks::Kind::Fallbacks>())) return false;
    out = std::move(f);
    return true;
}

// Debug name of each protocol; None and any value outside the listed cases print as None.
std::string_view protocol_name(StatsTunnelProtocol p) {
    switch (p) {
        case StatsTunnelProtocol::Wireguard:
            return "Wireguard";
        case StatsTunnelProtocol::Http3:
            return "Http3";
        case StatsTunnelProtocol::Http2:
            return "Http2";
        default:
            return "None";
    }
}

}  // namespace

// The wire names are lowercase and differ from the enum names: masque maps to Http3, so a value
// read as masque prints as Http3.
bool read_value(json::Value v, StatsTunnelProtocol& out) {
    static constexpr json::EnumName<StatsTunnelProtocol> names[] = {
        {"wireguard", StatsTunnelProtocol::Wireguard},
        {"masque", StatsTunnelProtocol::Http3},
        {"http2", StatsTunnelProtocol::Http2},
        {"none", StatsTunnelProtocol::None},
    };
    return json::read_unit_enum(v, out, names);
}

// All nine fields are required, so a document missing any one of them fails; the endpoints use the
// fixed-length readers above.
bool read_value(json::Value v, SkivStats& out) {
    using S = SkivStats;
    static constexpr json::Field<S> fields[] = {
        json::required<&S::v4_endpoint, &read_v4>("v4_endpoint"),
        json::required<&S::v6_endpoint, &read_v6>("v6_endpoint"),
        json::required<&S::skiv_is_on>("skiv_is_on"),
        json::required<&S::time_since_handshake>("time_since_handshake"),
        json::required<&S::bytes_sent>("bytes_sent"),
        json::required<&S::bytes_received>("bytes_received"),
        json::required<&S::estimated_latency_ms>("estimated_latency_ms"),
        json::required<&S::estimated_loss>("estimated_loss"),
        json::required<&S::protocol>("protocol"),
    };
    return json::read_struct(v, "struct SkivStats", out, fields);
}

// All seven counters are required.
bool read_value(json::Value v, DnsStats& out) {
    using S = DnsStats;
    static constexpr json::Field<S> fields[] = {
        json::required<&S::dns_proxy_enabled>("dns_proxy_enabled"),
        json::required<&S::avg_duration_millis>("avg_duration_millis"),
        json::required<&S::timed_out>("timed_out"),
        json::required<&S::no_records_found>("no_records_found"),
        json::required<&S::other_error>("other_error"),
        json::required<&S::success>("success"),
        json::required<&S::total>("total"),
    };
    return json::read_struct(v, "struct DnsStats", out, fields);
}

// Disabled is a bare tag with no reader, and on it out is assigned a value-initialised
// DnsFallbacks; Fallbacks is a newtype read by read_fallback_list.
bool read_value(json::Value v, DnsFallbacks& out) {
    static constexpr json::Variant<DnsFallbacks> variants[] = {
        {"Disabled", json::VariantKind::Unit, nullptr, [](DnsFallbacks& o) { o = {}; }},
        {"Fallbacks", json::VariantKind::Newtype, &read_fallback_list},
    };
    return json::read_tagged_union(v, out, variants);
}

}  // namespace skiv::ipc

using namespace skiv::ipc;

fmt::format_context::iterator fmt::formatter<StatsTunnelProtocol>::format(
    StatsTunnelProtocol v, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", protocol_name(v));
}

// Fields are printed in the same order as the reader's table.
fmt::format_context::iterator fmt::formatter<SkivStats>::format(const SkivStats& v,
                                                                format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "SkivStats")
        .field("v4_endpoint", v.v4_endpoint)
        .field("v6_endpoint", v.v6_endpoint)
        .field("skiv_is_on", v.skiv_is_on)
        .field("time_since_handshake", v.time_since_handshake)
        .field("bytes_sent", v.bytes_sent)
        .field("bytes_received", v.bytes_received)
        .field("estimated_latency_ms", v.estimated_latency_ms)
        .field("estimated_loss", v.estimated_loss)
        .field("protocol", v.protocol)
        .finish();
}

fmt::format_context::iterator fmt::formatter<DnsStats>::format(const DnsStats& v,
                                                               format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "DnsStats")
        .field("dns_proxy_enabled", v.dns_proxy_enabled)
        .field("avg_duration_millis", v.avg_duration_millis)
        .field("timed_out", v.timed_out)
        .field("no_records_found", v.no_records_found)
        .field("other_error", v.other_error)
        .field("success", v.success)
        .field("total", v.total)
        .finish();
}

// Anything that isn't Fallbacks prints as Disabled.
fmt::format_context::iterator fmt::formatter<DnsFallbacks>::format(const DnsFallbacks& v,
                                                                   format_context& ctx) const {
    if (const auto* fallbacks = v.get_if<DnsFallbacks::Kind::Fallbacks>())
        return skiv::debug_tuple(ctx.out(), "Fallbacks", *fallbacks);
    return fmt::format_to(ctx.out(), "Disabled");
}
