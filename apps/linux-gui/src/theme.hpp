#pragma once
// Light or dark styling after the desktop's GTK theme name.

#include <string_view>

namespace skiv::gui {

// Whether the theme name asks for the dark sheet ("dark" anywhere, any case).
bool theme_is_dark(std::string_view theme_name);

// Loads the sheet that fits the current theme into a new provider on the default screen; true for
// the light theme. Dark: a dark theme name, the prefer-dark setting, or a dark GTK_THEME.
// Providers added earlier stay.
bool load_theme_sheet();

}  // namespace skiv::gui
