/*
 * Defines the REGISTERED flag declared in the header, starting false.
 */
#include "window_flags.hpp"

namespace skiv::gui {

std::atomic<bool> REGISTERED{false};

}  // namespace skiv::gui
