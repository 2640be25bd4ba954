#include "theme.hpp"

#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/debug.hpp"
#include "desktop.hpp"
#include "log_files/log.hpp"
#include "theme_sheets.hpp"

namespace skiv::gui {

bool theme_is_dark(std::string_view theme_name) {
    std::string lower(theme_name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("dark") != std::string::npos;
}

bool load_theme_sheet() {
    auto settings = Gtk::Settings::get_default();
    const Glib::ustring name = settings->property_gtk_theme_name().get_value();
    skiv::log::info(main_window_target, fmt::format("theme_name: {}", skiv::dbg(name.raw())));
    // GTK_THEME's ":dark" variant and the prefer-dark setting darken the widgets under a light
    // theme name; the light sheet would put dark text on them.
    const char* forced = std::getenv("GTK_THEME");
    const bool dark = theme_is_dark(name.raw()) ||
                      settings->property_gtk_application_prefer_dark_theme().get_value() ||
                      (forced != nullptr && theme_is_dark(forced));
    const bool light = !dark;
    skiv::log::info(main_window_target, fmt::format("theme is light: {}", light));

    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(light ? light_sheet : dark_sheet);
    } catch (const Glib::Error&) {
        // What GTK accepted of the sheet still applies.
    }
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return light;
}

}  // namespace skiv::gui
