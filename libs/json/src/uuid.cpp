/*
 * Binds Uuid to the JSON reader and writer. Reading requires a string and parses it; writing emits
 * the text from to_string.
 */
#include "json/uuid.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace skiv::json {

bool read_value(Value v, Uuid& out) {
    std::string_view s;
    if (!v.read_string(s, "a UUID string")) return false;
    auto u = Uuid::parse(s);
    // A parse failure fails the value with the parser's message after a fixed prefix, as the "UUID
    // parsing failed: invalid length" test case shows.
    if (!u) return v.fail("UUID parsing failed: " + u.error());
    out = *u;
    return true;
}

void write_value(Writer& w, const Uuid& v) {
    w.string(v.to_string());
}

}  // namespace skiv::json
