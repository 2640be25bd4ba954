#pragma once
// JSON forms of the address types: strings in the text form. Errors: "invalid IP address syntax"
// (addresses and networks), "invalid socket address syntax"; a value that is no string expects
// "IP address", "IPv4 or IPv6 network address" or "socket address".

#include "core/net_types.hpp"

namespace skiv::json {

class Value;
class Writer;

bool read_value(Value v, IpAddr& out);
bool read_value(Value v, IpNetwork& out);
bool read_value(Value v, SocketAddr& out);
void write_value(Writer& w, const IpAddr& v);
void write_value(Writer& w, const IpNetwork& v);
void write_value(Writer& w, const SocketAddr& v);

}  // namespace skiv::json
