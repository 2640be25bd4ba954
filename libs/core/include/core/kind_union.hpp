#pragma once
// The one form of the protocol's unions: a kind enumeration and a std::variant whose alternative
// i is the payload of kind i (std::monostate for a kind without one). The kind is the variant's
// index, so kind and payload can't disagree, and a payload is reached only through its kind.
//
//   enum class ShapeKind : std::uint8_t { Dot, Circle };
//   struct Shape : KindUnion<ShapeKind, std::monostate, double> {
//       using KindUnion::KindUnion;
//   };
//   Shape s(in_kind<Shape::Kind::Circle>, 2.0);
//   if (const double* r = s.get_if<Shape::Kind::Circle>()) ...

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace skiv {

template <auto K>
struct InKind {
    explicit InKind() = default;
};
template <auto K>
inline constexpr InKind<K> in_kind{};

template <class K, class... Payloads>
class KindUnion {
    static_assert(std::is_enum_v<K>);

  public:
    using Kind = K;
    using Payload = std::variant<Payloads...>;
    static constexpr std::size_t kind_count = sizeof...(Payloads);
    template <Kind k>
    using payload_type = std::variant_alternative_t<static_cast<std::size_t>(k), Payload>;

    // The first kind with its default payload.
    KindUnion() = default;
    // Any kind with a default payload; for kinds without one this reads as the kind itself.
    KindUnion(Kind kind)
        : payload_(default_payload(kind)) {}  // NOLINT(google-explicit-constructor)
    template <Kind k, class... Args>
    explicit KindUnion(InKind<k>, Args&&... args)
        : payload_(std::in_place_index<static_cast<std::size_t>(k)>, std::forward<Args>(args)...) {}

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

    // The payload of kind k; the union must hold that kind.
    template <Kind k>
    const payload_type<k>& get() const {
        return std::get<static_cast<std::size_t>(k)>(payload_);
    }
    template <Kind k>
    payload_type<k>& get() {
        return std::get<static_cast<std::size_t>(k)>(payload_);
    }
    // The payload of kind k, or null when the union holds another kind.
    template <Kind k>
    const payload_type<k>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(k)>(&payload_);
    }
    template <Kind k>
    payload_type<k>* get_if() noexcept {
        return std::get_if<static_cast<std::size_t>(k)>(&payload_);
    }
    // Becomes kind k with a payload built from args.
    template <Kind k, class... Args>
    payload_type<k>& emplace(Args&&... args) {
        return payload_.template emplace<static_cast<std::size_t>(k)>(std::forward<Args>(args)...);
    }

    // For std::visit; the alternative's index is the kind.
    const Payload& payload() const noexcept { return payload_; }

    friend bool operator==(const KindUnion&, const KindUnion&) = default;

  private:
    static Payload default_payload(Kind kind) {
        static constexpr auto makers = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<Payload (*)(), sizeof...(I)>{
                +[]() -> Payload { return Payload(std::in_place_index<I>); }...};
        }
        (std::index_sequence_for<Payloads...>{});
        return makers[static_cast<std::size_t>(kind)]();
    }

    Payload payload_;
};

}  // namespace skiv
