#pragma once
// Streaming JSON reader with the strictness of a derive-style deserializer.
//
// One pass over the document in order, on simdjson's on-demand parser. The first failure ends the
// read with one error "<message> at line L column C"; no partial value is handed back.
//
// Reader functions have the shape   bool read_x(json::Value v, T& out)   : they read the value at
// the reader's position into `out` and return false once an error has been recorded (the first
// recorded error wins, later ones are ignored). `json::read(v, out)` dispatches on the type:
// bool, every integer width (range checked), double, std::string, std::optional (null -> empty),
// std::vector, std::set (from an array), std::map (from an object; text keys), std::pair and
// std::tuple (arrays of fixed length), and any type with a `read_value(json::Value, T&)` overload
// found by argument-dependent lookup.
//
// Usage:
//
//   struct Point { std::uint16_t x = 0; std::optional<std::string> label; };
//   bool read_value(json::Value v, Point& out) {            // object or array form
//       static constexpr json::Field<Point> fields[] = {
//           json::required<&Point::x>("x"),
//           json::optional<&Point::label>("label", "name"),   // second key accepted as well
//       };
//       return json::read_struct(v, "struct Point", out, fields);
//   }
//
//   enum class Level { Off, Malware, Full };                 // unit enumeration
//   bool read_value(json::Value v, Level& out) {
//       static constexpr json::EnumName<Level> names[] = {
//           {"Off", Level::Off}, {"Malware", Level::Malware},
//           {"block_malware", Level::Malware},               // extra accepted name, listed in
//           place
//           {"Full", Level::Full}};
//       return json::read_unit_enum(v, out, names);
//   }
//
//   // Externally tagged: "Idle" (unit variant), {"Idle":null}, {"Busy":5}.
//   using Mode = std::variant<Idle, Busy>;                   // Busy holds a payload
//   bool read_value(json::Value v, Mode& out) {
//       static constexpr json::Variant<Mode> variants[] = {
//           json::unit_alt<Mode, Idle>("Idle"),
//           json::newtype_alt<Mode, Busy>("Busy"),           // reads Busy with json::read
//           {"Other", json::VariantKind::Newtype, [](json::Value p, Mode& m) { ... }},
//       };
//       return json::read_tagged_union(v, out, variants);
//   }
//
//   // Internally tagged on "kind": {"kind":"free", ...fields of Free...}
//   static constexpr json::TaggedVariant<Account> kinds[] = {
//       {"free", [](json::Value obj, Account& a) { return json::read(obj, a.emplace<Free>()); }},
//   };
//   json::read_internally_tagged(v, "internally tagged enum Account", "kind", out, kinds);
//
//   // Untagged: the value is captured and tried against each form in order.
//   static constexpr json::ReadFn<Config> forms[] = {read_tagged_form, read_named_form};
//   json::read_untagged(v, "Config", out, forms);
//
//   std::optional<T>, std::set<T>, std::map<std::string, T>: json::read(v, out) directly;
//   maps with other keys: json::read_map(v, out, key_reader) with
//   bool key_reader(json::Value at, std::string_view key, K& out).
//
//   // Whole documents:
//   skiv::Result<Point, json::Error> p = json::read_document<Point>(text);
//   auto r = json::read_document<Point>(text, [](json::Value v, Point& p) { return ...; });

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/result.hpp"
#include "core/type_traits.hpp"

namespace skiv::json {

// The one failure of a read: "<message> at line L column C".
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

// A borrowed callable, cheap to pass down the reader without allocation.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, A...>) FunctionRef(F&& f)
    noexcept  // NOLINT(google-explicit-constructor)
        : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

  private:
    void* obj_;
    R (*call_)(void*, A...);
};

class Reader;
class Value;
struct HeldValue;  // the parser's handle of a value, defined by the reader

template <class T>
using ReadFn = bool (*)(Value, T&);

// The JSON type of a value, peeked without consuming it.
enum class Kind { Null, Bool, Number, String, Array, Object };

// What was found, in the words of error messages: string "x", integer `5`, floating point `1.5`,
// boolean `true`, null, sequence, map, unit variant.
std::string found_integer(std::int64_t v);
std::string found_unsigned(std::uint64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);

// A value captured whole (its JSON text and where it stood), to be read again later.
struct RawValue {
    std::string_view text;
    std::size_t offset = 0;  // of text in the document
};

// One JSON value at the reader's position. Read it once (any read, skip or capture consumes it).
class Value {
  public:
    Reader& reader() const;
    // True once any error has been recorded for the document.
    bool failed() const;

    // The JSON type; records an error (and returns nullopt) for malformed input. Inline: an
    // optional handed back from another unit goes through memory and stalls the caller's read.
    std::optional<Kind> kind() {
        if (start_) {
            switch (*start_) {
                case '{':
                    return Kind::Object;
                case '[':
                    return Kind::Array;
                case '"':
                    return Kind::String;
                case 't':
                case 'f':
                    return Kind::Bool;
                case 'n':
                    return Kind::Null;
                case '-':
                case '0':
                case '1':
                case '2':
                case '3':
                case '4':
                case '5':
                case '6':
                case '7':
                case '8':
                case '9':
                    return Kind::Number;
                default:
                    break;
            }
        }
        return no_kind();
    }

    // Scalars. `expecting` is the text after "expected " in a type error.
    bool read_bool(bool& out, std::string_view expecting = "a boolean");
    bool read_string(std::string_view& out, std::string_view expecting =
                                                "a string");  // view lives as long as the document
    bool read_string(std::string& out, std::string_view expecting = "a string");
    bool read_u64(std::uint64_t& out, std::string_view expecting = "u64");
    bool read_i64(std::int64_t& out, std::string_view expecting = "i64");
    bool read_double(double& out, std::string_view expecting = "f64");
    template <class Int>
    bool read_integer(Int& out, std::string_view expecting = integer_name<Int>());
    // Consumes a null and returns true; leaves any other value unread and returns false.
    bool take_null();

    // Containers. The callbacks return false to stop (after recording an error).
    // Elements: f(Value element, std::size_t index). Members: f(std::string_view key, Value value).
    // `count` receives the number of elements seen.
    bool for_each_element(FunctionRef<bool(Value, std::size_t)> f, std::size_t* count = nullptr,
                          std::string_view expecting = "a sequence");
    bool for_each_member(FunctionRef<bool(std::string_view, Value)> f,
                         std::string_view expecting = "a map");

    // Validates the value (whatever its shape) and steps over it.
    bool skip();
    // Consumes and validates the value, handing back its JSON text for a later reread().
    bool capture(RawValue& out);

    // Errors, recorded at this value's position. All return false.
    bool fail(std::string_view message);
    bool invalid_type(std::string_view expecting);  // describes (and consumes) what was found
    bool invalid_type(std::string_view found, std::string_view expecting);
    bool invalid_value(std::string_view found, std::string_view expecting);
    // Records an error at the place where reading stopped (after the last value read).
    bool fail_after(std::string_view message);

    // Fast first reads. Where a reader would capture a value to read it again later, it may read
    // it in place instead while first_try() is true. If that cannot settle the outcome (a failure,
    // a duplicate, a form that needs the value again), it calls retry() (which returns false): the
    // document is then read again from the start with first_try() false, so that results and
    // errors are exactly those of the careful way. Only documents read by the read_document_with
    // overload taking `reset` (and by read_document) are read this way.
    bool first_try() const;
    bool retry();

    template <class Int>
    static constexpr std::string_view integer_name() {
        constexpr bool s = std::is_signed_v<Int>;
        switch (sizeof(Int)) {
            case 1:
                return s ? "i8" : "u8";
            case 2:
                return s ? "i16" : "u16";
            case 4:
                return s ? "i32" : "u32";
            default:
                return s ? "i64" : "u64";
        }
    }

    // Offset in the document of the last byte of this value's first token (for error positions).
    std::size_t token_end() const;
    // Offset of the closing quote of the member key that stands before this value.
    std::size_t key_end() const;

  private:
    friend struct ValueAccess;
    Value() = default;
    std::optional<Kind> no_kind();  // records "expected value"

    // The parser's handle of the value, opaque here so that only the reader sees the parser. It
    // stays with the reader (one per nesting level), so that a Value is two words and is passed in
    // registers.
    HeldValue* h_ = nullptr;
    const char* start_ = nullptr;
};

// Reads a captured value again as a document of its own. With `report` the first error reaches
// the enclosing reader (at its place in the whole document); without, a failure only returns false.
bool reread(Value& at, const RawValue& raw, FunctionRef<bool(Value)> f, bool report);

// --- Records ---------------------------------------------------------------------------------

template <class T>
struct Field {
    std::string_view key;
    std::string_view alias;  // second key for the same field, or empty
    bool required;
    ReadFn<T> read;                 // reads the member of T
    bool default_in_array = false;  // a short array form leaves it at its default
};

// The class and type of a pointer to member.
template <auto Member>
struct member_traits;
template <class C, class M, M C::*P>
struct member_traits<P> {
    using Class = C;
    using Type = M;
};

template <class T>
bool read(Value v, T& out);

template <auto Member, auto ReadMember = nullptr>
constexpr Field<typename member_traits<Member>::Class> make_field(std::string_view key,
                                                                  std::string_view alias,
                                                                  bool required,
                                                                  bool default_in_array = false) {
    using C = typename member_traits<Member>::Class;
    return {key, alias, required,
            [](Value v, C& c) -> bool {
                if constexpr (std::is_same_v<decltype(ReadMember), std::nullptr_t>) {
                    return json::read(v, c.*Member);
                } else {
                    return ReadMember(v, c.*Member);
                }
            },
            default_in_array};
}
// A field that must be present. ReadMember: bool(Value, M&); json::read by default.
template <auto Member, auto ReadMember = nullptr>
constexpr auto required(std::string_view key, std::string_view alias = {}) {
    return make_field<Member, ReadMember>(key, alias, true);
}
// A field that keeps the member's default-initialised value when absent from an object (a short
// array form still fails, as for an optional member without a default).
template <auto Member, auto ReadMember = nullptr>
constexpr auto optional(std::string_view key, std::string_view alias = {}) {
    return make_field<Member, ReadMember>(key, alias, false);
}

// Absent from the object or from the end of a short array form: keeps its default.
template <auto Member, auto ReadMember = nullptr>
constexpr auto defaulted(std::string_view key, std::string_view alias = {}) {
    return make_field<Member, ReadMember>(key, alias, false, true);
}

template <class T>
struct StructOptions {
    bool object_form = true;
    bool array_form = true;
    // Any key that is not a field fails: "unknown field `k`, expected ..." (listing the keys).
    bool deny_unknown = false;
    // Members that match no field; default: validated and skipped.
    bool (*other)(Value value, std::string_view key, T& out) = nullptr;
};

// Capacities of the tables: a record marks the fields it has seen in one 64-bit word; the
// others bound the views built on the stack. Going beyond one is a compile error.
inline constexpr std::size_t max_fields = 64;
inline constexpr std::size_t max_variants = 96;
inline constexpr std::size_t max_tags = 32;

// What the untyped walk needs of a field.
struct FieldInfo {
    std::string_view key, alias;
    bool required;
    bool default_in_array;
};

template <class T>
constexpr FieldInfo field_info(const Field<T>& f) {
    return {f.key, f.alias, f.required, f.default_in_array};
}

// The untyped walk of a record beneath read_struct and RecordTable (at most max_fields fields):
// `read_field(i, value)` reads field i, `other(value, key)` any member that is no field.
bool walk_record(Value v, std::string_view expecting, std::span<const FieldInfo> fields,
                 bool object_form, bool array_form, bool deny_unknown,
                 FunctionRef<bool(std::size_t, Value)> read_field,
                 FunctionRef<bool(Value, std::string_view)> other);

// Object form: members in any order, unknown keys skipped (validated), a key twice ->
// "duplicate field `k`", the first missing required field in field order -> "missing field `k`".
// Array form: the fields' values in order; short -> "invalid length N, expected <expecting> with K
// elements"; long -> "trailing characters". Anything else -> "invalid type: ..., expected
// <expecting>".
template <class T, std::size_t N>
bool read_struct(Value v, std::string_view expecting, T& out, const Field<T> (&fields)[N],
                 const StructOptions<T>& opts = {}) {
    static_assert(N <= max_fields, "a record has at most max_fields fields");
    // Views for the fields there are only: building 64 of them costs more than a small record.
    FieldInfo views[N];
    for (std::size_t i = 0; i < N; ++i) views[i] = field_info(fields[i]);
    return walk_record(
        v, expecting, std::span<const FieldInfo>(views, N), opts.object_form, opts.array_form,
        opts.deny_unknown, [&](std::size_t i, Value fv) { return fields[i].read(fv, out); },
        [&](Value ov, std::string_view key) {
            return opts.other ? opts.other(ov, key, out) : ov.skip();
        });
}

// As read_struct, with `other(value, key)` called for every member whose key is no field.
template <class T, std::size_t N>
bool read_struct_with(Value v, std::string_view expecting, T& out, const Field<T> (&fields)[N],
                      const StructOptions<T>& opts,
                      FunctionRef<bool(Value, std::string_view)> other) {
    static_assert(N <= max_fields, "a record has at most max_fields fields");
    FieldInfo views[N];
    for (std::size_t i = 0; i < N; ++i) views[i] = field_info(fields[i]);
    return walk_record(
        v, expecting, std::span<const FieldInfo>(views, N), opts.object_form, opts.array_form,
        opts.deny_unknown, [&](std::size_t i, Value fv) { return fields[i].read(fv, out); }, other);
}

// A record's fields with their views built once, for records read on every frame.
template <class T, std::size_t N>
struct RecordTable {
    static_assert(N <= max_fields, "a record has at most max_fields fields");
    std::string_view expecting;
    std::array<Field<T>, N> fields;
    std::array<FieldInfo, N> views{};

    constexpr RecordTable(std::string_view e, const std::array<Field<T>, N>& f)
        : expecting(e), fields(f) {
        for (std::size_t i = 0; i < N; ++i) views[i] = field_info(f[i]);
    }
};

// Object or array form, unknown keys skipped, as read_struct.
template <class T, std::size_t N>
bool read_record(Value v, T& out, const RecordTable<T, N>& table) {
    return walk_record(
        v, table.expecting, table.views, true, true, false,
        [&](std::size_t i, Value f) { return table.fields[i].read(f, out); },
        [](Value other, std::string_view) { return other.skip(); });
}

// --- Enumerations and unions -----------------------------------------------------------------

template <class E>
struct EnumName {
    std::string_view name;
    E value;
};

// "unknown variant `x`, expected one of `a`, `b`, `c`" / "expected `a` or `b`" / "expected `a`".
std::string unknown_variant(std::string_view got, std::span<const std::string_view> names);
// "unknown field `x`, expected ..." in the same manner (no names: "there are no fields").
std::string unknown_field(std::string_view got, std::span<const std::string_view> names);

// The index of the entry named `text`, or entries.size(). Inline, and an index rather than an
// optional, so that the hot path of every name costs no call and no trip through memory.
template <class Entry>
std::size_t find_name(std::span<const Entry> entries, std::string_view text) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == text) return i;
    return entries.size();
}
// Records the unknown-variant error for `text` at `err_offset`; returns false.
bool fail_unknown_name(Value& at, std::size_t err_offset, std::string_view text,
                       FunctionRef<std::string_view(std::size_t)> name_at, std::size_t count);
// The name of a unit variant: a string, or a one-member object whose value is null.
bool walk_unit_name(Value v, FunctionRef<bool(Value&, std::size_t, std::string_view)> on_name);

// A unit enumeration from its name (a string, or a one-member object with null). With `fallback`,
// an unknown name reads as that value instead of failing.
template <class E>
bool read_unit_enum(Value v, E& out, std::span<const EnumName<E>> names,
                    std::optional<E> fallback = std::nullopt) {
    return walk_unit_name(v, [&](Value& at, std::size_t err_offset, std::string_view text) {
        const std::size_t i = find_name(names, text);
        if (i < names.size()) {
            out = names[i].value;
        } else if (fallback) {
            out = *fallback;
        } else {
            return fail_unknown_name(
                at, err_offset, text, [&](std::size_t k) { return names[k].name; }, names.size());
        }
        return true;
    });
}
template <class E, std::size_t N>
bool read_unit_enum(Value v, E& out, const EnumName<E> (&names)[N],
                    std::optional<E> fallback = std::nullopt) {
    return read_unit_enum(v, out, std::span<const EnumName<E>>(names, N), fallback);
}
// A name standing as a map key (no object form), for the keys of read_map.
template <class E>
bool read_enum_key(Value at, std::string_view key, E& out, std::span<const EnumName<E>> names) {
    const std::size_t i = find_name(names, key);
    if (i == names.size())
        return fail_unknown_name(
            at, at.key_end(), key, [&](std::size_t k) { return names[k].name; }, names.size());
    out = names[i].value;
    return true;
}

enum class VariantKind { Unit, Newtype, Tuple, Struct };

template <class T>
struct Variant {
    std::string_view name;
    VariantKind kind;
    ReadFn<T> read = nullptr;         // payload reader (Newtype, Tuple, Struct)
    void (*make_unit)(T&) = nullptr;  // builds a unit variant
};

template <class V, class Alt>
constexpr Variant<V> unit_alt(std::string_view name) {
    return {name, VariantKind::Unit, nullptr, [](V& out) { out.template emplace<Alt>(); }};
}
template <class V, class Alt, VariantKind K = VariantKind::Newtype>
constexpr Variant<V> newtype_alt(std::string_view name) {
    return {name, K, [](Value p, V& out) { return json::read(p, out.template emplace<Alt>()); }};
}

// What the untyped walk needs of a variant.
struct VariantInfo {
    std::string_view name;
    VariantKind kind;
};

// The untyped walk of an externally tagged union beneath read_tagged_union and UnionTable:
// read_payload(i, value) reads variant i's payload; make_unit(i) builds unit variant i.
bool walk_tagged_union(Value v, std::span<const VariantInfo> variants,
                       FunctionRef<bool(std::size_t, Value)> read_payload,
                       FunctionRef<void(std::size_t)> make_unit);

// Externally tagged union: a bare name for unit variants, a one-member object otherwise (with null
// for unit variants). A bare name of a variant with payload -> "invalid type: unit variant,
// expected newtype variant" (tuple variant / struct variant); a second member or any JSON type
// other than a string or an object -> "expected value".
template <class T, std::size_t N>
bool read_tagged_union(Value v, T& out, const Variant<T> (&variants)[N]) {
    static_assert(N <= max_variants, "a union has at most max_variants variants");
    VariantInfo views[N];
    for (std::size_t i = 0; i < N; ++i) views[i] = {variants[i].name, variants[i].kind};
    return walk_tagged_union(
        v, std::span<const VariantInfo>(views, N),
        [&](std::size_t i, Value p) { return variants[i].read(p, out); },
        [&](std::size_t i) { variants[i].make_unit(out); });
}

// A union's variants with their views built once, so that a read does not rebuild them.
template <class T, std::size_t N>
struct UnionTable {
    static_assert(N <= max_variants, "a union has at most max_variants variants");
    std::array<Variant<T>, N> variants;
    std::array<VariantInfo, N> views{};

    constexpr UnionTable(const std::array<Variant<T>, N>& v) : variants(v) {  // NOLINT
        for (std::size_t i = 0; i < N; ++i) views[i] = {v[i].name, v[i].kind};
    }
};

template <class T, std::size_t N>
bool read_union(Value v, T& out, const UnionTable<T, N>& table) {
    return walk_tagged_union(
        v, table.views, [&](std::size_t i, Value p) { return table.variants[i].read(p, out); },
        [&](std::size_t i) { table.variants[i].make_unit(out); });
}

template <class T>
struct TaggedVariant {
    std::string_view tag;
    ReadFn<T> read;  // reads the whole object (the tag member is an unknown key to it)
};

// The untyped walk beneath read_internally_tagged: read(i, object) reads variant i.
bool walk_internally_tagged(Value v, std::string_view expecting, std::string_view tag_key,
                            std::span<const std::string_view> tags,
                            FunctionRef<bool(std::size_t, Value)> read);

// Internally tagged union: an object whose member `tag_key` (a string, exactly once) names the
// variant; the variant's reader then reads the object. Anything else -> invalid type, `expecting`.
template <class T, std::size_t N>
bool read_internally_tagged(Value v, std::string_view expecting, std::string_view tag_key, T& out,
                            const TaggedVariant<T> (&variants)[N]) {
    static_assert(N <= max_tags, "an internally tagged union has at most max_tags tags");
    // Room for these tags only: clearing a larger table costs more than a small read.
    std::string_view tags[N];
    for (std::size_t i = 0; i < N; ++i) tags[i] = variants[i].tag;
    return walk_internally_tagged(
        v, expecting, tag_key, std::span<const std::string_view>(tags, N),
        [&](std::size_t i, Value obj) { return variants[i].read(obj, out); });
}

// Untagged union: the value is captured and each form tried in order on a fresh T; none fitting ->
// "data did not match any variant of untagged enum <name>" (the attempts' own errors are dropped).
template <class T>
bool read_untagged(Value v, std::string_view name, T& out, std::span<const ReadFn<T>> forms) {
    RawValue raw;
    if (!v.capture(raw)) return false;
    for (ReadFn<T> form : forms) {
        T attempt{};
        if (reread(
                v, raw, [&](Value inner) { return form(inner, attempt); }, false)) {
            out = std::move(attempt);
            return true;
        }
    }
    std::string msg = "data did not match any variant of untagged enum ";
    msg += name;
    return v.fail_after(msg);
}
template <class T, std::size_t N>
bool read_untagged(Value v, std::string_view name, T& out, const ReadFn<T> (&forms)[N]) {
    return read_untagged(v, name, out, std::span<const ReadFn<T>>(forms, N));
}

// --- Containers and scalars ------------------------------------------------------------------

// An array of exactly N values read by `f(element, index)`; short -> "invalid length n, expected
// <expecting>", long -> "trailing characters".
bool read_fixed_array(Value v, std::string_view expecting, std::size_t n,
                      FunctionRef<bool(Value, std::size_t)> f);

// A map from an object, keys read by key_reader(at, key, K&), values by json::read (later
// duplicates win).
template <class K, class V, class C, class A, class KeyFn>
bool read_map(Value v, std::map<K, V, C, A>& out, KeyFn&& key_reader) {
    out.clear();
    return v.for_each_member([&](std::string_view key, Value val) {
        K k{};
        if (!key_reader(val, key, k)) return false;
        V item{};
        if (!json::read(val, item)) return false;
        out.insert_or_assign(std::move(k), std::move(item));
        return true;
    });
}

template <class T>
bool read(Value v, T& out) {
    using namespace skiv::traits;
    if constexpr (std::is_same_v<T, bool>) {
        return v.read_bool(out);
    } else if constexpr (std::is_integral_v<T>) {
        return v.read_integer(out);
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        if (!v.read_double(d)) return false;
        out = static_cast<T>(d);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v.read_string(out);
    } else if constexpr (is_optional<T>::value) {
        if (v.take_null()) {
            out.reset();
            return true;
        }
        return json::read(v, out.emplace());
    } else if constexpr (is_unique_ptr<T>::value) {
        out = std::make_unique<typename T::element_type>();
        return json::read(v, *out);
    } else if constexpr (is_vector<T>::value) {
        out.clear();
        return v.for_each_element(
            [&](Value e, std::size_t) { return json::read(e, out.emplace_back()); });
    } else if constexpr (is_set<T>::value) {
        out.clear();
        return v.for_each_element([&](Value e, std::size_t) {
            typename T::value_type item{};
            if (!json::read(e, item)) return false;
            out.insert(std::move(item));
            return true;
        });
    } else if constexpr (is_map<T>::value) {
        static_assert(std::is_same_v<typename T::key_type, std::string>,
                      "use read_map for other keys");
        return read_map(v, out, [](Value, std::string_view key, std::string& k) {
            k.assign(key);
            return true;
        });
    } else if constexpr (is_tuple<T>::value) {
        constexpr std::size_t n = std::tuple_size_v<T>;
        static const std::string expecting = fmt::format("a tuple of size {}", n);
        return read_fixed_array(v, expecting, n, [&](Value e, std::size_t i) {
            return [&]<std::size_t... I>(std::index_sequence<I...>) {
                bool ok = false;
                ((i == I ? (ok = json::read(e, std::get<I>(out)), 0) : 0), ...);
                return ok;
            }
            (std::make_index_sequence<n>{});
        });
    } else {
        return read_value(v, out);  // found by argument-dependent lookup
    }
}

template <class Int>
bool Value::read_integer(Int& out, std::string_view expecting) {
    if constexpr (std::is_signed_v<Int>) {
        std::int64_t x = 0;
        if (!read_i64(x, expecting)) return false;
        if (x < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            x > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
            return invalid_value(found_integer(x), expecting);
        out = static_cast<Int>(x);
    } else {
        std::uint64_t x = 0;
        if (!read_u64(x, expecting)) return false;
        if (x > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return invalid_value(found_unsigned(x), expecting);
        out = static_cast<Int>(x);
    }
    return true;
}

// --- Documents -------------------------------------------------------------------------------

// Reads one whole document (whitespace around it allowed, anything else after it ->
// "trailing characters"). Deeper than 128 nested arrays/objects -> "recursion limit exceeded".
Result<Ok, Error> read_document_with(std::string_view json, FunctionRef<bool(Value)> f);
// The same with a fast first read (see Value::first_try): when that read gives up, reset() is
// called to restore what `f` fills, and `f` is called once more on the document.
Result<Ok, Error> read_document_with(std::string_view json, FunctionRef<bool(Value)> f,
                                     FunctionRef<void()> reset);

template <class T, class F>
Result<T, Error> read_document(std::string_view json, F&& f) {
    // Read straight into the result: moving a filled value out costs more than the small reads.
    Result<T, Error> result{T{}};
    T& out = *result;
    Result<Ok, Error> r = Ok{};
    if constexpr (std::is_move_assignable_v<T>)
        r = read_document_with(
            json, [&](Value v) { return f(v, out); }, [&] { out = T{}; });
    else
        r = read_document_with(json, [&](Value v) { return f(v, out); });
    if (!r) return Err<Error>{std::move(r.error())};
    return result;
}
template <class T>
Result<T, Error> read_document(std::string_view json) {
    return read_document<T>(json, [](Value v, T& out) { return json::read(v, out); });
}

}  // namespace skiv::json

template <>
struct fmt::formatter<skiv::json::Error> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const skiv::json::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message, ctx);
    }
};

// The message quotes the document it failed on, so as a log field it is quoted and escaped.
template <>
struct fmt::formatter<skiv::DebugRef<skiv::json::Error>> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const skiv::DebugRef<skiv::json::Error>& e, Ctx& ctx) const {
        return skiv::write_debug_str(ctx.out(), e.v.message);
    }
};
