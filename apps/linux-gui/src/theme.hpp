#pragma once
// Light or dark styling after the desktop's GTK theme name.

#include <string_view>

namespace skiv::gui {

// Whether the theme name asks for the dark sheet ("dark" anywhere, any case).
bool theme_is_dark(std::string_view theme_name);

// Loads the sheet that fits the current theme into a new provider and refreshes the themed
// pictures, building the windows that carry them.
void apply_theme();
// Handler of "notify::gtk-theme-name".
void on_theme_changed();

}  // namespace skiv::gui
