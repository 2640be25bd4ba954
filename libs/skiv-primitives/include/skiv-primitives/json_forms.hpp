#pragma once
// Table builders for the protocol's unions, which are held as a kind plus payload fields.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "json/reader.hpp"

namespace skiv::primitives::forms {

// Name i reads as enumerator i.
template <class E, std::size_t N>
constexpr std::array<json::EnumName<E>, N> enum_names(
    const std::array<std::string_view, N>& names) {
    std::array<json::EnumName<E>, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = {names[i], static_cast<E>(i)};
    return out;
}

template <class T, auto K>
void set_kind(T& out) {
    out = T(K);
}

// Every name a unit variant of T whose kind is its index; callers then replace the entries of
// the kinds that carry a payload.
template <class T, std::size_t N>
constexpr std::array<json::Variant<T>, N> unit_variants(
    const std::array<std::string_view, N>& names) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<json::Variant<T>, N>{
            json::Variant<T>{names[I], json::VariantKind::Unit, nullptr,
                             &set_kind<T, static_cast<typename T::Kind>(I)>}...};
    }
    (std::make_index_sequence<N>{});
}

template <class E, std::size_t N>
bool read_enum(json::Value v, E& out, const std::array<json::EnumName<E>, N>& names) {
    return json::read_unit_enum(v, out, std::span<const json::EnumName<E>>(names));
}

// A union's variants with their name/kind views built once, so that a read does not rebuild them.
template <class T, std::size_t N>
struct UnionTable {
    std::array<json::Variant<T>, N> variants;
    std::array<json::detail::VariantView, N> views{};

    UnionTable(const std::array<json::Variant<T>, N>& v) : variants(v) {  // NOLINT
        for (std::size_t i = 0; i < N; ++i) views[i] = {v[i].name, v[i].kind};
    }
};

template <class T, std::size_t N>
bool read_union(json::Value v, T& out, const UnionTable<T, N>& table) {
    return json::detail::read_tagged_impl(
        v, table.views,
        [&](std::size_t i, json::Value p) { return table.variants[i].read(p, out); },
        [&](std::size_t i) { table.variants[i].make_unit(out); });
}

// A record's fields with their views built once, for records read on every frame.
template <class T, std::size_t N>
struct RecordTable {
    std::string_view expecting;
    std::array<json::Field<T>, N> fields;
    std::array<json::detail::FieldView, N> views{};

    RecordTable(std::string_view e, const std::array<json::Field<T>, N>& f)
        : expecting(e), fields(f) {
        for (std::size_t i = 0; i < N; ++i)
            views[i] = {f[i].key, f[i].alias, f[i].required, f[i].default_in_array};
    }
};

// Object or array form, unknown keys skipped, as json::read_struct.
template <class T, std::size_t N>
bool read_record(json::Value v, T& out, const RecordTable<T, N>& table) {
    return json::detail::read_struct_impl(
        v, table.expecting, table.views, true, true, false,
        [&](std::size_t i, json::Value f) { return table.fields[i].read(f, out); },
        [](json::Value other, std::string_view) { return other.skip(); });
}

}  // namespace skiv::primitives::forms
