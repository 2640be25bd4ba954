#pragma once
// The process-wide logging facade. Libraries log through it; the program installs the sink
// (formatting, queues, writer threads) once at start. Before that, events go nowhere.
//
//   skiv::log::info("skiv_net::ipc", "Connected to ipc socket", kv("name", name), kv("path",
//   path));
//
// Field values are written in their debug forms (see core/debug.hpp).

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/debug.hpp"

namespace skiv::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

struct FieldText {
    std::string_view name;
    std::string_view value;
};

struct Event {
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const FieldText> fields;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Called on the logging thread; must not block on I/O and must not throw.
    virtual void consume(const Event& event) noexcept = 0;
    // Writes out what is queued; returns once it is on its outputs or a bounded wait is over.
    virtual void drain() noexcept {}
};

// Installs the process-wide sink (nullptr removes it). The sink must outlive its use.
void install(Sink* sink) noexcept;
Sink* installed() noexcept;

// Before the process ends on purpose (abort, exit): the last lines reach both outputs.
void drain() noexcept;

// Events below DEBUG are dropped everywhere.
constexpr bool passes(Level level) {
    return level >= Level::Debug;
}

// Small process-wide thread number: the first thread that asks gets 1 (main calls this first).
unsigned thread_number() noexcept;

template <class T>
struct Field {
    std::string_view name;
    const T& value;
};

template <class T>
Field<T> kv(std::string_view name, const T& value) {
    return {name, value};
}

namespace detail {
template <class T>
inline constexpr bool is_char_like =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

// The debug form of a field value. Texts and integers, the common fields, skip fmt's
// format-string machinery; the text is the same.
template <class T>
void write_field(fmt::memory_buffer& buf, const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        skiv::write_debug_str(buf, std::string_view(value));
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_char_like<T>) {
        using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
        const fmt::format_int text(static_cast<Wide>(value));
        buf.append(text.data(), text.data() + text.size());
    } else {
        fmt::format_to(fmt::appender(buf), "{}", skiv::dbg(value));
    }
}
}  // namespace detail

template <class... Ts>
void event(Level level, std::string_view target, std::string_view message,
           const Field<Ts>&... fields) {
    if (!passes(level)) return;
    Sink* sink = installed();
    if (sink == nullptr) return;
    if constexpr (sizeof...(Ts) == 0) {
        sink->consume(Event{level, target, message, {}});
    } else {
        fmt::memory_buffer buf;
        std::array<std::size_t, sizeof...(Ts) + 1> ends{};
        std::size_t i = 0;
        ((detail::write_field(buf, fields.value), ends[++i] = buf.size()), ...);
        const std::string_view all(buf.data(), buf.size());
        std::array<FieldText, sizeof...(Ts)> texts{};
        i = 0;
        ((texts[i] = FieldText{fields.name, all.substr(ends[i], ends[i + 1] - ends[i])}, ++i), ...);
        sink->consume(Event{level, target, message, texts});
    }
}

template <class... Ts>
void trace(std::string_view target, std::string_view message, const Field<Ts>&... fields) {
    event(Level::Trace, target, message, fields...);
}
template <class... Ts>
void debug(std::string_view target, std::string_view message, const Field<Ts>&... fields) {
    event(Level::Debug, target, message, fields...);
}
template <class... Ts>
void info(std::string_view target, std::string_view message, const Field<Ts>&... fields) {
    event(Level::Info, target, message, fields...);
}
template <class... Ts>
void warn(std::string_view target, std::string_view message, const Field<Ts>&... fields) {
    event(Level::Warn, target, message, fields...);
}
template <class... Ts>
void error(std::string_view target, std::string_view message, const Field<Ts>&... fields) {
    event(Level::Error, target, message, fields...);
}

}  // namespace skiv::log
