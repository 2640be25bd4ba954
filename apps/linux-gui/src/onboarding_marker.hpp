#pragma once
// The onboarding marker's file I/O. The file sits in a directory the user owns, so whatever is
// found in its place is handled without blocking, without following a symbolic link and without
// reading more than a marker holds.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace skiv::gui {

// A failed step: its operation word ("Creating", "Opening", ...) and the reason as text.
struct MarkerError {
    std::string_view operation;
    std::string text;
    friend bool operator==(const MarkerError&, const MarkerError&) = default;
};

// Creates the marker holding "0" when nothing is at `path`, then reads it: true only when it
// holds exactly "1". Anything but a regular file fails.
Result<bool, MarkerError> read_onboarding_marker(const std::string& path);

// Overwrites the first byte of the existing marker with "1" or "0"; the rest stays.
Result<Ok, MarkerError> write_onboarding_marker(const std::string& path, bool accepted);

}  // namespace skiv::gui
