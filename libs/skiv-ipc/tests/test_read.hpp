#pragma once
// Reads a document as T and gives the log form of the value, or "error: <message>" without the
// position suffix, so that tables of cases can show what is accepted and what is refused.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace skiv::ipc::testing {

inline std::string strip_position(const std::string& m) {
    return m.substr(0, m.rfind(" at line "));
}

template <class T>
std::string read_debug(std::string_view text) {
    auto r = json::read_document<T>(text);
    if (r) return fmt::format("{}", *r);
    return "error: " + strip_position(r.error().message);
}

struct Case {
    const char* json;
    const char* expected;
};

}  // namespace skiv::ipc::testing
