#pragma once
// Debug (log) forms of values, the text that log fields and error messages show:
//   unit variant -> Name          newtype variant -> Name(value)
//   record       -> Name { a: 1, b: "x" }   text -> "quoted \"escaped\""
//   optional     -> None / Some(value)      list -> [a, b]   set -> {a, b}   map -> {k: v}
// A type's own fmt::formatter is its debug form; skiv::dbg(v) picks the right form for any value,
// so formatters of records write their members as  .field("name", member).

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/type_traits.hpp"

namespace skiv {

template <class T>
struct DebugRef {
    const T& v;
};

template <class T>
DebugRef<T> dbg(const T& v) {
    return {v};
}

// Writes text as a quoted literal with backslash escapes (\" \\ \n \r \t \0 and \u{..} for
// other control characters); invalid UTF-8 bytes become U+FFFD.
void write_debug_str(fmt::memory_buffer& out, std::string_view s);
std::string debug_str(std::string_view s);

template <class It>
It write_debug_str(It out, std::string_view s) {
    fmt::memory_buffer buf;
    write_debug_str(buf, s);
    return std::copy(buf.begin(), buf.end(), out);
}

// Builders in the manner of a record / tuple debug form.
template <class It>
class DebugStruct {
  public:
    DebugStruct(It out, std::string_view name) : out_(out) {
        out_ = fmt::format_to(out_, "{}", name);
    }
    template <class T>
    DebugStruct& field(std::string_view name, const T& v) {
        out_ = fmt::format_to(out_, "{}{}: {}", first_ ? " { " : ", ", name, dbg(v));
        first_ = false;
        return *this;
    }
    It finish() { return first_ ? out_ : fmt::format_to(out_, " }}"); }

  private:
    It out_;
    bool first_ = true;
};

template <class It>
DebugStruct<It> debug_struct(It out, std::string_view name) {
    return DebugStruct<It>(out, name);
}

// Name(a, b)
template <class It, class... Ts>
It debug_tuple(It out, std::string_view name, const Ts&... vs) {
    out = fmt::format_to(out, "{}(", name);
    bool first = true;
    ((out = fmt::format_to(out, "{}{}", first ? "" : ", ", dbg(vs)), first = false), ...);
    return fmt::format_to(out, ")");
}

}  // namespace skiv

template <class T>
struct fmt::formatter<skiv::DebugRef<T>> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }

    template <class Ctx>
    auto format(const skiv::DebugRef<T>& d, Ctx& ctx) const {
        using namespace skiv::traits;
        auto out = ctx.out();
        const T& v = d.v;
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return skiv::write_debug_str(out, std::string_view(v));
        } else if constexpr (std::is_same_v<T, bool>) {
            return fmt::format_to(out, "{}", v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, char>) {
            return fmt::format_to(out, "'{}'", v);
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>) {
            return fmt::format_to(out, "{}", static_cast<int>(v));
        } else if constexpr (std::is_arithmetic_v<T>) {
            return fmt::format_to(out, "{}", v);
        } else if constexpr (is_optional<T>::value) {
            if (!v) return fmt::format_to(out, "None");
            return fmt::format_to(out, "Some({})", skiv::dbg(*v));
        } else if constexpr (is_unique_ptr<T>::value || is_shared_ptr<T>::value) {
            if (!v) return fmt::format_to(out, "None");
            return fmt::format_to(out, "{}", skiv::dbg(*v));
        } else if constexpr (is_vector<T>::value || is_array<T>::value || is_set<T>::value) {
            out = fmt::format_to(out, "{}", is_set<T>::value ? "{" : "[");
            bool first = true;
            for (const auto& e : v) {
                out = fmt::format_to(out, "{}{}", first ? "" : ", ", skiv::dbg(e));
                first = false;
            }
            return fmt::format_to(out, "{}", is_set<T>::value ? "}" : "]");
        } else if constexpr (is_map<T>::value) {
            out = fmt::format_to(out, "{{");
            bool first = true;
            for (const auto& [k, e] : v) {
                out =
                    fmt::format_to(out, "{}{}: {}", first ? "" : ", ", skiv::dbg(k), skiv::dbg(e));
                first = false;
            }
            return fmt::format_to(out, "}}");
        } else {
            // The type's own formatter is its debug form.
            return fmt::format_to(out, "{}", v);
        }
    }
};
