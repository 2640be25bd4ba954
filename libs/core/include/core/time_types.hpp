#pragma once
// Durations, wall-clock times, monotonic instants and RFC 3339 date-times.
//
// Debug forms: Duration     seconds with the unit s: "30s", "2.5s", "0.001s"
//              SystemTime   SystemTime { tv_sec: 1, tv_nsec: 0 }
//              Instant      Instant { tv_sec: 1, tv_nsec: 0 }   (the monotonic clock)
//              DateTime     2024-05-01T10:00:00+02:00 (fraction of a second only when present)

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.hpp"

namespace skiv::json {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below one second

    static constexpr Duration max() { return {UINT64_MAX, 999'999'999}; }
    bool is_zero() const { return secs == 0 && nanos == 0; }
    auto operator<=>(const Duration&) const = default;
};

// A point in wall-clock time, as seconds and nanoseconds from the Unix epoch.
struct SystemTime {
    std::int64_t tv_sec = 0;
    std::uint32_t tv_nsec = 0;
    auto operator<=>(const SystemTime&) const = default;
};

// A point on the monotonic clock.
struct Instant {
    std::chrono::steady_clock::time_point at{};

    static Instant now() { return {std::chrono::steady_clock::now()}; }
    // now + d, or nothing when the clock cannot hold it.
    std::optional<Instant> checked_add(const Duration& d) const;
    auto operator<=>(const Instant&) const = default;
};

// An RFC 3339 date-time with its UTC offset, as written.
struct DateTime {
    std::int32_t year = 1970;
    std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    std::int32_t offset_secs = 0;  // east of UTC

    // Err: the reason ("input contains invalid characters", "premature end of input",
    // "trailing input", "input is out of range").
    static Result<DateTime, std::string> parse_rfc3339(std::string_view text);
    std::string to_rfc3339() const;
    auto operator<=>(const DateTime&) const = default;
};

// A second or more of nanoseconds carried into the seconds, saturating at the largest duration.
Duration normalized(const Duration& d);
std::string duration_debug(const Duration& d);

}  // namespace skiv::json

template <>
struct fmt::formatter<skiv::json::Duration> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::Duration& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(skiv::json::duration_debug(v), ctx);
    }
};
template <>
struct fmt::formatter<skiv::json::SystemTime> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const skiv::json::SystemTime& v, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "SystemTime {{ tv_sec: {}, tv_nsec: {} }}", v.tv_sec,
                              v.tv_nsec);
    }
};
template <>
struct fmt::formatter<skiv::json::Instant> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const skiv::json::Instant& v, Ctx& ctx) const {
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(v.at.time_since_epoch()).count();
        return fmt::format_to(ctx.out(), "Instant {{ tv_sec: {}, tv_nsec: {} }}",
                              ns / 1'000'000'000, ns % 1'000'000'000);
    }
};
template <>
struct fmt::formatter<skiv::json::DateTime> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::DateTime& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(v.to_rfc3339(), ctx);
    }
};
