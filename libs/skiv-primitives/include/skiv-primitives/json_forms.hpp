#pragma once
// Table builders for the protocol's unions, whose kind is the index of their payload.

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

// Reads the payload of kind K in place; a failure fails the whole document, so a half-read payload
// is never seen.
template <class T, typename T::Kind K>
bool read_payload(json::Value v, T& out) {
    return json::read(v, out.template emplace<K>());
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

// The prebuilt tables are the reader's own.
using json::read_record;
using json::read_union;
using json::RecordTable;
using json::UnionTable;

}  // namespace skiv::primitives::forms
