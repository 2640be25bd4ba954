#pragma once
// 128-bit UUIDs. Parsing accepts the hyphenated 36-character form, 32 bare hex digits, the braced
// form and the urn:uuid: form, in either letter case; failures give a reason text. Every printed
// form (text, JSON, debug) is the 36-character lower-case hyphenated one.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.hpp"

namespace skiv::json {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Err: the reason, e.g. "invalid length: expected length 32 for simple format, found 5".
    static Result<Uuid, std::string> parse(std::string_view text);
    static Uuid new_v4();  // random (version 4, variant 1)
    std::string to_string() const;
    bool is_nil() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace skiv::json

template <>
struct fmt::formatter<skiv::json::Uuid> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::Uuid& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
    }
};
