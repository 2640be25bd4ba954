#pragma once
// Service modes: OperationMode as the daemon reports it (read only), ServiceMode as the companion
// asks for it (written only). Both name the same eight modes in the same order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/kind_union.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace skiv::settings {

enum class ServiceMode : std::uint8_t {
    DnsOverHttps,
    DnsOverTls,
    Skiv,
    SkivWithDnsOverHttps,
    SkivWithDnsOverTls,
    SkivProxy,
    PostureOnly,
    TunnelOnly,
};

std::string_view service_mode_name(ServiceMode m);

// The mode the daemon reports; only SkivProxy carries a payload, the optional proxy port.
struct OperationMode
    : KindUnion<ServiceMode, std::monostate, std::monostate, std::monostate, std::monostate,
                std::monostate, std::optional<std::uint16_t>, std::monostate, std::monostate> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::TunnelOnly) + 1);
    OperationMode() : KindUnion(Kind::Skiv) {}
};

// A name (unit modes), or a one-member object: {"Skiv":null}, {"SkivProxy":8080}.
bool deserialize_operation_mode(json::Value v, OperationMode& out);
inline bool read_value(json::Value v, OperationMode& out) {
    return deserialize_operation_mode(v, out);
}

// The JSON string of the name.
void serialize_service_mode(json::Writer& w, ServiceMode m);
inline void write_value(json::Writer& w, ServiceMode m) {
    serialize_service_mode(w, m);
}

}  // namespace skiv::settings

template <>
struct fmt::formatter<skiv::settings::ServiceMode> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(skiv::settings::ServiceMode m, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(skiv::settings::service_mode_name(m), ctx);
    }
};

// SkivProxy(None) / SkivProxy(Some(8080)); the other modes by name.
template <>
struct fmt::formatter<skiv::settings::OperationMode> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const skiv::settings::OperationMode& m, Ctx& ctx) const {
        if (const auto* port = m.get_if<skiv::settings::ServiceMode::SkivProxy>())
            return skiv::debug_tuple(ctx.out(), "SkivProxy", *port);
        return fmt::format_to(ctx.out(), "{}", skiv::settings::service_mode_name(m.kind()));
    }
};
