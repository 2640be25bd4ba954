#pragma once
// JSON form of Uuid: a string in any accepted text form; a value that is no string expects
// "a UUID string", a bad one fails with "UUID parsing failed: <reason>".

#include "core/uuid.hpp"

namespace skiv::json {

class Value;
class Writer;

bool read_value(Value v, Uuid& out);
void write_value(Writer& w, const Uuid& v);

}  // namespace skiv::json
