#pragma once
// Window state that several threads share: single atomic bytes, read and written without a lock
// (relaxed order is enough: no two of them change together).

#include <atomic>

namespace skiv::gui {

// The daemon asked for re-authentication.
extern std::atomic<bool> REAUTH_REQUIRED;
// An error window is on screen and not yet dismissed.
extern std::atomic<bool> ERROR_PENDING;
// The onboarding marker file holds "1".
extern std::atomic<bool> ONBOARDING_ACCEPTED;
// The cached service mode makes the main window (not the login window) the device's window.
extern std::atomic<bool> REGISTERED;
// The program itself is moving the main switch or ticking the mode items.
extern std::atomic<bool> SWITCH_UPDATE_SUPPRESSED;
extern std::atomic<bool> MENU_UPDATE_SUPPRESSED;
// The IPC-error window's gear menu is open.
extern std::atomic<bool> IPC_ERROR_MENU_SHOWN;
// The onboarding shows its first page (starts true).
extern std::atomic<bool> ONBOARDING_FIRST_PAGE;

inline bool flag(const std::atomic<bool>& f) {
    return f.load(std::memory_order_relaxed);
}
inline void set_flag(std::atomic<bool>& f, bool value) {
    f.store(value, std::memory_order_relaxed);
}

}  // namespace skiv::gui
