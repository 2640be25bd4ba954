#pragma once
// A std::array given fewer initialisers than its size fills the rest with empty rows without a
// word, so a kind added to an enum would go unnamed. The tables indexed by a kind check that
// none of their rows is empty.

#include <array>
#include <cstddef>
#include <string_view>

namespace skiv::ipc::detail {

template <class Row, std::size_t N, class Text>
constexpr bool every_row_set(const std::array<Row, N>& rows, Text text) {
    for (const Row& row : rows) {
        if (std::string_view(text(row)).empty()) return false;
    }
    return true;
}

template <std::size_t N>
constexpr bool every_row_set(const std::array<std::string_view, N>& rows) {
    return every_row_set(rows, [](std::string_view s) { return s; });
}

}  // namespace skiv::ipc::detail
