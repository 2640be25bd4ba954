#pragma once
// REGISTERED: whether the cached service mode makes the main window (not the login window) the
// device's window. The link's result callbacks write it as well as the GTK thread, so it is an
// atomic byte (relaxed order is enough: nothing else changes together with it). The GTK side's
// own state lives in its Desktop.

#include <atomic>

namespace skiv::gui {

extern std::atomic<bool> REGISTERED;

inline bool flag(const std::atomic<bool>& f) {
    return f.load(std::memory_order_relaxed);
}
inline void set_flag(std::atomic<bool>& f, bool value) {
    f.store(value, std::memory_order_relaxed);
}

}  // namespace skiv::gui
