#pragma once
// Alternate networks of a registration: a named network and the check that describes it.

#include <fmt/format.h>

#include <optional>
#include <string>

namespace skiv::json {
class Value;
}

namespace skiv::primitives {

struct AlternateNetworkCheck {
    enum class Kind : std::uint8_t { Tls, Unknown };
    Kind kind = Kind::Unknown;
    std::string tls_sockaddr;           // Tls: carried as text, never parsed
    std::optional<std::string> sha256;  // Tls
    friend bool operator==(const AlternateNetworkCheck&, const AlternateNetworkCheck&) = default;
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
