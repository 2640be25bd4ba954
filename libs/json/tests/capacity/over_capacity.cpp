// Must not compile: each CASE goes one past a table's capacity (see the tests in CMakeLists.txt).
#include <array>
#include <utility>
#include <variant>

#include "json/reader.hpp"

namespace json = skiv::json;

struct S {
    int a = 0;
};
using V = std::variant<int>;

// Builds an std::array of N elements by calling make once per element, so an oversized table can
// be filled without spelling out each entry.
template <class T, std::size_t N, class F>
constexpr std::array<T, N> repeat(F make) {
    // The index pack only sets the element count; the comma operator throws each index away and
    // keeps make().
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<T, N>{((void)I, make())...};
    }
    (std::make_index_sequence<N>{});
}

#if CASE == 1
// Case 1 is a record table sized max_fields + 1.
const json::RecordTable<S, json::max_fields + 1> table(
    "struct S",
    repeat<json::Field<S>, json::max_fields + 1>([] { return json::required<&S::a>("a"); }));
#elif CASE == 2
// Case 2 is a union table sized max_variants + 1.
const json::UnionTable<V, json::max_variants + 1> table(
    repeat<json::Variant<V>, json::max_variants + 1>([] {
        return json::newtype_alt<V, int>("a");
    }));
#elif CASE == 3
bool read(json::Value v, V& out) {
    // Case 3 passes max_tags + 1 empty entries; only the array's size is under test here.
    static const json::TaggedVariant<V> tags[json::max_tags + 1] = {};
    return json::read_internally_tagged(v, "enum V", "t", out, tags);
}
#endif
