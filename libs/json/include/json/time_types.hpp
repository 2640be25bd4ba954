#pragma once
// JSON forms of the time types:
//   Duration     {"secs":u64,"nanos":u32} (also [secs,nanos]); written as the object.
//   SystemTime   {"secs_since_epoch":u64,"nanos_since_epoch":u32} (also the array).
//   DateTime     an RFC 3339 string with offset.

#include "core/time_types.hpp"

namespace skiv::json {

class Value;
class Writer;

// Duration: "overflow deserializing Duration" when carrying the nanoseconds overflows the seconds;
// other keys -> "unknown field `x`, expected `secs` or `nanos`"; anything else expects "struct
// Duration".
bool read_value(Value v, Duration& out);
// "overflow deserializing SystemTime epoch offset" / "overflow deserializing SystemTime".
bool read_value(Value v, SystemTime& out);
// A string parsed as RFC 3339; a bad one fails with the parser's reason.
bool read_value(Value v, DateTime& out);
void write_value(Writer& w, const Duration& v);
void write_value(Writer& w, const SystemTime& v);
void write_value(Writer& w, const DateTime& v);

}  // namespace skiv::json
