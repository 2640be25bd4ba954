#include "theme.hpp"

#include <gtkmm.h>

#include <algorithm>
#include <string>

#include "about_window.hpp"
#include "auth_window.hpp"
#include "ipc_error_window.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "main_window_ui.hpp"
#include "onboarding.hpp"
#include "theme_sheets.hpp"

namespace skiv::gui {

bool theme_is_dark(std::string_view theme_name) {
    std::string lower(theme_name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("dark") != std::string::npos;
}

void apply_theme() {
    auto settings = Gtk::Settings::get_default();
    const Glib::ustring name = settings->property_gtk_theme_name().get_value();
    skiv::log::info(main_window_target, fmt::format("theme_name: {}", skiv::dbg(name.raw())));
    const bool light = !theme_is_dark(name.raw());
    skiv::log::info(main_window_target, fmt::format("theme is light: {}", light));

    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(light ? light_sheet : dark_sheet);
    } catch (const Glib::Error&) {
        // What GTK accepted of the sheet still applies.
    }
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    set_auth_window_images(light);
    set_ipc_error_window_images(light);
    set_about_logo(light);
    set_onboarding_images(light);
    auto w = main_window_get_mut();
    set_main_window_images(*w, light);
}

void on_theme_changed() {
    skiv::log::info(main_window_target, "Theme changed");
    apply_theme();
}

}  // namespace skiv::gui
