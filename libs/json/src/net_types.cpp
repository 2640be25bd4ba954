/*
 * Reads and writes IP addresses, IP networks and socket addresses as JSON strings. Each reader
 * takes the string through Value::read_string, passes it to the type's own parse, and fails with a
 * fixed message when that yields nothing. Each writer emits the type's to_string text.
 */
#include "json/net_types.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace skiv::json {

namespace {
template <class T>
bool read_text_form(Value v, T& out, std::string_view expecting, std::string_view bad) {
    std::string_view s;
    if (!v.read_string(s, expecting)) return false;
    auto parsed = T::parse(s);
    // Value::fail places this error just past the string token, so it points at the whole address
    // text rather than at a byte inside it.
    if (!parsed) return v.fail(bad);
    out = *parsed;
    return true;
}
}  // namespace

bool read_value(Value v, IpAddr& out) {
    return read_text_form(v, out, "IP address", "invalid IP address syntax");
}

bool read_value(Value v, IpNetwork& out) {
    return read_text_form(v, out, "IPv4 or IPv6 network address", "invalid IP address syntax");
}

bool read_value(Value v, SocketAddr& out) {
    return read_text_form(v, out, "socket address", "invalid socket address syntax");
}

void write_value(Writer& w, const IpAddr& v) {
    w.string(v.to_string());
}

void write_value(Writer& w, const IpNetwork& v) {
    w.string(v.to_string());
}

void write_value(Writer& w, const SocketAddr& v) {
    w.string(v.to_string());
}

}  // namespace skiv::json
