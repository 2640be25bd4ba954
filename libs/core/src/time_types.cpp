/*
 * Handles time values: it normalises a seconds-and-nanoseconds Duration, prints it in short debug
 * form, adds a Duration to a steady-clock Instant with overflow checks, and parses and prints RFC
 * 3339 date-times. Parsing moves a private Cursor field by field and keeps only the first failure
 * reason. Calendar ranges are checked only after the whole text has been consumed, so shape errors
 * and trailing input are reported before range errors. to_rfc3339 writes the fields back with the
 * shortest exact fraction and a ±HH:MM offset.
 */
#include "core/time_types.hpp"

#include <limits>

namespace skiv::json {

namespace {
constexpr std::uint32_t nanos_per_sec = 1'000'000'000;
}

// Moves whole seconds out of nanos into secs, for example {1, 2'500'000'000} becomes {3,
// 500'000'000}. If secs plus the carry would pass UINT64_MAX, it saturates to Duration::max().
Duration normalized(const Duration& d) {
    const std::uint64_t carry = d.nanos / nanos_per_sec;
    if (d.secs > UINT64_MAX - carry) return Duration::max();
    return {d.secs + carry, d.nanos % nanos_per_sec};
}

// Example: {2, 500000000} pads to "500000000", trailing zeros are trimmed to "5", and the result
// is "2.5s". A zero fraction prints as "2s" with no dot.
std::string duration_debug(const Duration& duration) {
    const Duration d = normalized(duration);
    if (d.nanos == 0) return fmt::format("{}s", d.secs);
    std::string frac = fmt::format("{:09}", d.nanos);
    while (frac.back() == '0') frac.pop_back();
    return fmt::format("{}.{}s", d.secs, frac);
}

// Works in nanoseconds since the clock's epoch. room is the headroom left before the rep maximum,
// and exceeding it returns nullopt instead of wrapping.
std::optional<Instant> Instant::checked_add(const Duration& d) const {
    using namespace std::chrono;
    using rep = steady_clock::duration::rep;
    const rep now = duration_cast<nanoseconds>(at.time_since_epoch()).count();
    const rep room = std::numeric_limits<rep>::max() - now;
    // Secs is compared against room divided by 1e9 before multiplying, so the multiplication below
    // cannot overflow.
    if (d.secs > static_cast<std::uint64_t>(room / nanos_per_sec)) return std::nullopt;
    const rep add = static_cast<rep>(d.secs) * nanos_per_sec + d.nanos;
    if (add > room) return std::nullopt;
    return Instant{at + duration_cast<steady_clock::duration>(nanoseconds(add))};
}

// --- RFC 3339 ---

namespace {

// Walks the text by index. Each step advances only past what it accepted, and on failure it writes
// the reason into why.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool end() const { return i_ >= s_.size(); }
    // Returns '\0' at the end, so digit and 'Z' tests fail there without a separate bounds check.
    char peek() const { return end() ? '\0' : s_[i_]; }
    // Exactly n digits; the failure says whether the input ended or held something else.
    bool digits(std::size_t n, std::uint32_t& out, std::string& why) {
        out = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (end()) return (why = "premature end of input"), false;
            char c = s_[i_];
            if (c < '0' || c > '9') return (why = "input contains invalid characters"), false;
            out = out * 10 + static_cast<std::uint32_t>(c - '0');
            ++i_;
        }
        return true;
    }
    // Accepts exactly one character from the set chars, for example any of "Tt " for the date-time
    // separator.
    bool literal(std::string_view chars, std::string& why) {
        if (end()) return (why = "premature end of input"), false;
        if (chars.find(s_[i_]) == std::string_view::npos)
            return (why = "input contains invalid characters"), false;
        ++i_;
        return true;
    }
    void advance() { ++i_; }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
bool leap(std::int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// Expects YYYY-MM-DD, then T, t or a space, then HH:MM:SS, an optional .fraction, and either Z, z
// or ±HH:MM.
Result<DateTime, std::string> DateTime::parse_rfc3339(std::string_view text) {
    Cursor c(text);
    std::string why;
    std::uint32_t y, mo, d, h, mi, s;
    DateTime t;
    // The chain stops at the first failing step, leaving that step's reason in why.
    if (!c.digits(4, y, why) || !c.literal("-", why) || !c.digits(2, mo, why) ||
        !c.literal("-", why) || !c.digits(2, d, why) || !c.literal("Tt ", why) ||
        !c.digits(2, h, why) || !c.literal(":", why) || !c.digits(2, mi, why) ||
        !c.literal(":", why) || !c.digits(2, s, why))
        return Err<std::string>{why};
    if (c.peek() == '.') {
        c.advance();
        // Each digit is weighted by scale, which starts at 1e8, so ".5" gives 500000000. Digits
        // after the ninth meet a scale of 0 and add nothing, so the fraction is truncated to
        // nanoseconds.
        std::uint32_t nanos = 0, scale = 100'000'000, digit;
        std::size_t count = 0;
        while (c.peek() >= '0' && c.peek() <= '9') {
            c.digits(1, digit, why);
            nanos += digit * scale;
            scale /= 10;
            ++count;
        }
        // A dot must be followed by at least one digit.
        if (count == 0)
            return Err<std::string>{c.end() ? "premature end of input"
                                            : "input contains invalid characters"};
        t.nanos = nanos;
    }
    if (c.peek() == 'Z' || c.peek() == 'z') {
        c.advance();
    } else {
        if (c.end()) return Err<std::string>{"premature end of input"};
        // The sign is taken before literal consumes it.
        char sign = c.peek();
        std::uint32_t oh, om;
        if (!c.literal("+-", why) || !c.digits(2, oh, why) || !c.literal(":", why) ||
            !c.digits(2, om, why))
            return Err<std::string>{why};
        if (oh > 23 || om > 59) return Err<std::string>{"input is out of range"};
        // Example: "-05:30" gives (5*3600 + 30*60) * -1 = -19800.
        t.offset_secs = static_cast<std::int32_t>(oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    }
    if (!c.end()) return Err<std::string>{"trailing input"};
    // February gets 29 days only in leap years, so 2023-02-29 is out of range. A seconds value of
    // 60 is rejected by the check below.
    static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const auto year = static_cast<std::int32_t>(y);
    if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && leap(year) ? 1 : 0) ||
        h > 23 || mi > 59 || s > 59)
        return Err<std::string>{"input is out of range"};
    t.year = year;
    t.month = static_cast<std::uint8_t>(mo);
    t.day = static_cast<std::uint8_t>(d);
    t.hour = static_cast<std::uint8_t>(h);
    t.minute = static_cast<std::uint8_t>(mi);
    t.second = static_cast<std::uint8_t>(s);
    return t;
}

std::string DateTime::to_rfc3339() const {
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
    // Uses the shortest of 3, 6 or 9 digits that holds nanos exactly. 500000000 prints as ".500",
    // and 1500 prints as ".000001500".
    if (nanos % 1'000'000 == 0 && nanos) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1000 == 0 && nanos) {
        out += fmt::format(".{:06}", nanos / 1000);
    } else if (nanos) {
        out += fmt::format(".{:09}", nanos);
    }
    // A zero offset prints as "+00:00", so a parsed Z does not come back as Z. -19800 prints as
    // "-05:30".
    const std::int32_t off = offset_secs < 0 ? -offset_secs : offset_secs;
    out += fmt::format("{}{:02}:{:02}", offset_secs < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    if (off % 60) out += fmt::format(":{:02}", off % 60);
    return out;
}

}  // namespace skiv::json
