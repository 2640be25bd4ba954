#pragma once
// Compact JSON writer: one growable buffer, no tree, no whitespace between tokens.
//
// Commas are placed by the writer itself, so values are written in order:
//
//   json::Writer w;                       // starts with room for 128 bytes
//   w.begin_object();
//   w.key("id");       json::write(w, uuid);             // any type with write_value(Writer&,
//   const T&) w.key("request");  json::write_newtype(w, "set_always_on", true);   //
//   {"set_always_on":true} w.end_object(); std::string bytes = std::move(w).take();
//
// json::write(w, v) handles bool, integers, std::string / std::string_view / const char*,
// std::optional (absent -> null), std::vector, std::set (ascending), std::map (text keys,
// ascending), std::pair / std::tuple (arrays), and other types through write_value(Writer&, const
// T&) found by argument-dependent lookup. Unit variants are bare strings:
// w.string("get_daemon_status").

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/type_traits.hpp"

namespace skiv::json {

class Writer {
  public:
    explicit Writer(std::size_t reserve = 128) { buf_.reserve(reserve); }

    void null() { raw_value("null"); }
    void boolean(bool b) { raw_value(b ? "true" : "false"); }
    void uint(std::uint64_t v);
    void integer(std::int64_t v);
    // Quote, backslash and U+0000..U+001F escaped (\b \t \n \f \r by letter, others \u00XX);
    // everything else, U+007F and non-ASCII included, as it is.
    void string(std::string_view s);
    // Already-encoded JSON text written as one value.
    void raw_value(std::string_view json) {
        sep();
        buf_.append(json);
    }

    void begin_object() {
        sep();
        buf_.push_back('{');
    }
    void key(std::string_view k) {
        string(k);
        buf_.push_back(':');
    }
    void end_object() { buf_.push_back('}'); }
    void begin_array() {
        sep();
        buf_.push_back('[');
    }
    void end_array() { buf_.push_back(']'); }

    const std::string& str() const& { return buf_; }
    std::string take() && { return std::move(buf_); }

  private:
    // A comma before every value except the first in a container and the one after a key.
    void sep() {
        if (!buf_.empty()) {
            char c = buf_.back();
            if (c != '[' && c != '{' && c != ':') buf_.push_back(',');
        }
    }
    std::string buf_;
};

template <class T>
void write(Writer& w, const T& v);

namespace wdetail {
template <class T>
struct is_seq : std::bool_constant<traits::is_vector<T>::value || traits::is_set<T>::value> {};
using traits::is_map;
using traits::is_optional;
using traits::is_tuple;
}  // namespace wdetail

template <class T>
void write(Writer& w, const T& v) {
    using namespace wdetail;
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        w.uint(v);
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(std::string_view(v));
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            json::write(w, *v);
        } else {
            w.null();
        }
    } else if constexpr (is_seq<T>::value) {
        w.begin_array();
        for (const auto& e : v) json::write(w, e);
        w.end_array();
    } else if constexpr (is_map<T>::value) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            json::write(w, e);
        }
        w.end_object();
    } else if constexpr (is_tuple<T>::value) {
        w.begin_array();
        std::apply([&](const auto&... e) { (json::write(w, e), ...); }, v);
        w.end_array();
    } else {
        write_value(w, v);  // found by argument-dependent lookup
    }
}

// {"name":payload}: a newtype (or struct) variant of an externally tagged union.
template <class T>
void write_newtype(Writer& w, std::string_view name, const T& payload) {
    w.begin_object();
    w.key(name);
    json::write(w, payload);
    w.end_object();
}
// {"name":[a,b]}: a tuple variant.
template <class A, class B>
void write_tuple_variant(Writer& w, std::string_view name, const A& a, const B& b) {
    w.begin_object();
    w.key(name);
    w.begin_array();
    json::write(w, a);
    json::write(w, b);
    w.end_array();
    w.end_object();
}

}  // namespace skiv::json
