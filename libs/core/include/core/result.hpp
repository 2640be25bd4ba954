#pragma once
// A small value-or-error type: failures travel as values, never as exceptions across threads.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace skiv {

template <class E>
struct Err {
    // A constructor, not aggregate initialisation: clang 14 (the fuzz builds) has no Err(x) for
    // aggregates.
    Err(E e) : error(std::move(e)) {}  // NOLINT(google-explicit-constructor)
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2>
    requires std::is_constructible_v<E, E2&&> Result(Err<E2> err)
        : v_(std::in_place_index<1>, E(std::move(err.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
struct Ok {};

}  // namespace skiv
