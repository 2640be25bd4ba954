#include "window_flags.hpp"

namespace skiv::gui {

std::atomic<bool> REAUTH_REQUIRED{false};
std::atomic<bool> ERROR_PENDING{false};
std::atomic<bool> ONBOARDING_ACCEPTED{false};
std::atomic<bool> REGISTERED{false};
std::atomic<bool> SWITCH_UPDATE_SUPPRESSED{false};
std::atomic<bool> MENU_UPDATE_SUPPRESSED{false};
std::atomic<bool> IPC_ERROR_MENU_SHOWN{false};
std::atomic<bool> ONBOARDING_FIRST_PAGE{true};

}  // namespace skiv::gui
