#pragma once
// Alternate networks of a registration: a named network and the check that describes it.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/kind_union.hpp"

namespace skiv::json {
class Value;
}

namespace skiv::primitives {

struct TlsCheck {
    std::string tls_sockaddr;  // carried as text, never parsed
    std::optional<std::string> sha256;
    friend bool operator==(const TlsCheck&, const TlsCheck&) = default;
};

enum class AlternateNetworkCheckKind : std::uint8_t { Tls, Unknown };

struct AlternateNetworkCheck : KindUnion<AlternateNetworkCheckKind, TlsCheck, std::monostate> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::Unknown) + 1);

    AlternateNetworkCheck() : KindUnion(in_kind<Kind::Unknown>) {}
};

struct AlternateNetwork {
    std::string name;
    AlternateNetworkCheck check;
    friend bool operator==(const AlternateNetwork&, const AlternateNetwork&) = default;
};

// Object form only; the check is `Tls` when the keys other than `name` read as its record and
// `Unknown` otherwise (a failed `Tls` attempt is never reported).
bool read_value(json::Value v, AlternateNetwork& out);

}  // namespace skiv::primitives

template <>
struct fmt::formatter<skiv::primitives::AlternateNetworkCheck> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::primitives::AlternateNetworkCheck& v,
                                    format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::primitives::AlternateNetwork> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::primitives::AlternateNetwork& v,
                                    format_context& ctx) const;
};
