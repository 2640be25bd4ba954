/*
 * Converts Duration, SystemTime and DateTime values to and from JSON. Durations and system times
 * are read either as an object with exactly the two named keys or as a two-element array. The
 * nanoseconds read are then carried into the seconds, and overflow is rejected. Writing always
 * emits the object form. DateTime travels as an RFC 3339 string.
 */
#include "json/time_types.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace skiv::json {

namespace {

struct SecsNanos {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
};

// {"<secs>":u64,"<nanos>":u32} with no other key, or [secs, nanos].
bool read_secs_nanos(Value v, std::string_view expecting, std::string_view secs_key,
                     std::string_view nanos_key, SecsNanos& out) {
    if (v.kind() == Kind::Array)
        return read_fixed_array(v, expecting, 2, [&](Value e, std::size_t i) {
            // Element 0 fills the seconds and element 1 the nanoseconds.
            return i == 0 ? e.read_integer(out.secs) : e.read_integer(out.nanos);
        });
    if (v.failed()) return false;
    const Field<SecsNanos> fields[] = {
        {secs_key, {}, true, [](Value e, SecsNanos& o) { return e.read_integer(o.secs); }},
        {nanos_key, {}, true, [](Value e, SecsNanos& o) { return e.read_integer(o.nanos); }},
    };
    StructOptions<SecsNanos> opts;
    opts.array_form = false;
    opts.deny_unknown = true;
    return read_struct(v, expecting, out, fields, opts);
}

constexpr std::uint32_t nanos_per_sec = 1'000'000'000;

// Nanoseconds of a second or more carried into the seconds; false on overflow.
bool normalize(SecsNanos& t) {
    // For example, nanos 2'500'000'000 gives carry 2 and leaves 500'000'000. Since nanos is
    // 32-bit, carry is at most 4.
    std::uint64_t carry = t.nanos / nanos_per_sec;
    // The check runs before the addition so that secs cannot wrap around.
    if (t.secs > UINT64_MAX - carry) return false;
    t.secs += carry;
    t.nanos %= nanos_per_sec;
    return true;
}

}  // namespace

bool read_value(Value v, Duration& out) {
    SecsNanos t;
    if (!read_secs_nanos(v, "struct Duration", "secs", "nanos", t)) return false;
    if (!normalize(t)) return v.fail_after("overflow deserializing Duration");
    out = {t.secs, t.nanos};
    return true;
}

bool read_value(Value v, SystemTime& out) {
    SecsNanos t;
    if (!read_secs_nanos(v, "struct SystemTime", "secs_since_epoch", "nanos_since_epoch", t))
        return false;
    if (!normalize(t)) return v.fail_after("overflow deserializing SystemTime epoch offset");
    // The seconds are read unsigned but stored in a signed int64_t, so values above INT64_MAX are
    // refused. Read values are therefore never before the epoch.
    if (t.secs > static_cast<std::uint64_t>(INT64_MAX))
        return v.fail_after("overflow deserializing SystemTime");
    out = {static_cast<std::int64_t>(t.secs), t.nanos};
    return true;
}

void write_value(Writer& w, const Duration& d) {
    const Duration v = normalized(d);
    w.begin_object();
    w.key("secs");
    w.uint(v.secs);
    w.key("nanos");
    w.uint(v.nanos);
    w.end_object();
}

void write_value(Writer& w, const SystemTime& v) {
    w.begin_object();
    w.key("secs_since_epoch");
    // tv_sec is written as a signed integer, so negative offsets from the epoch survive writing.
    w.integer(v.tv_sec);
    w.key("nanos_since_epoch");
    w.uint(v.tv_nsec);
    w.end_object();
}

bool read_value(Value v, DateTime& out) {
    std::string_view s;
    if (!v.read_string(s, "a formatted date and time string or a unix timestamp")) return false;
    auto t = DateTime::parse_rfc3339(s);
    // The parser's own error text becomes the failure message.
    if (!t) return v.fail(t.error());
    out = *t;
    return true;
}

void write_value(Writer& w, const DateTime& v) {
    w.string(v.to_rfc3339());
}

}  // namespace skiv::json
