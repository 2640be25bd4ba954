// Light or dark styling from the theme name, and the pictures that follow it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "build_config.hpp"
#include "desktop.hpp"
#include "gtk_test_env.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "theme.hpp"

namespace skiv::gui {
namespace {

// theme_is_dark looks for "dark" anywhere in the name, in any case. "Dar-k" shows the four letters
// must be adjacent, and the empty name counts as light.
TEST(Theme, DarkWhenTheNameHoldsDarkInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"Adwaita", false},  {"Adwaita-dark", true}, {"DarkMint", true},
        {"ArcDARKer", true}, {"Dar-k", false},       {"", false},
    };
    for (const auto& [name, dark] : cases) EXPECT_EQ(theme_is_dark(name), dark) << name;
}

// Setting the theme name and then calling on_theme_changed logs the change, swaps the logo between
// the light and dark files in the build image directory, and applies the matching style sheet.
TEST(Theme, ThemeChangeSwitchesSheetAndPictures) {
    Desktop desktop{gtk_test::gtk_application()};
    skiv::log::CaptureSink log;
    auto settings = Gtk::Settings::get_default();
    const std::string dir = build::image_dir;
    const auto logo = [&] {
        return std::string(desktop.main_window().toolbar.logo.property_file().get_value());
    };

    for (const auto& [name, light] :
         {std::pair{"Adwaita-dark", false}, {"Adwaita", true}, {"HighContrastDARK", false}}) {
        log.clear();
        // Changes the process-wide default settings. on_theme_changed is called directly
        // afterwards to apply them.
        settings->property_gtk_theme_name() = name;
        desktop.on_theme_changed();
        EXPECT_EQ(log.count("INFO skiv_taskbar::main_window: Theme changed"), 1u);
        EXPECT_EQ(
            log.count(fmt::format("INFO skiv_taskbar::main_window: theme_name: \"{}\"", name)), 1u);
        EXPECT_EQ(
            log.count(fmt::format("INFO skiv_taskbar::main_window: theme is light: {}", light)),
            1u);
        EXPECT_EQ(logo(), dir + (light ? "/SkivByOrvanta.light.png" : "/SkivByOrvanta.dark.png"))
            << name;
        // The sheet in force: the status label's colour follows it.
        const auto color = desktop.main_window().main_status.get_style_context()->get_color();
        // The status label's red channel tells the sheets apart: above 0.5 under the dark sheet,
        // at most 0.5 under the light one.
        EXPECT_EQ(color.get_red() > 0.5, !light) << name;
    }
}

// Under a light theme name, either the prefer-dark setting or a ":dark" variant in GTK_THEME makes
// apply_theme choose dark. GTK_THEME with a plain light name stays light.
TEST(Theme, DarkVariantOrPreferenceUnderALightNameCountsAsDark) {
    Desktop desktop{gtk_test::gtk_application()};
    skiv::log::CaptureSink log;
    auto settings = Gtk::Settings::get_default();
    struct Case {
        bool prefer_dark;
        const char* gtk_theme;  // null: unset
        bool light;
    };
    const Case cases[] = {
        {false, nullptr, true},
        {true, nullptr, false},
        {false, "Adwaita:dark", false},
        {false, "Adwaita", true},
    };
    // The same light name for every case, so only the preference and GTK_THEME decide.
    settings->property_gtk_theme_name() = "Adwaita";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gtk_theme ? c.gtk_theme : "GTK_THEME unset");
        settings->property_gtk_application_prefer_dark_theme() = c.prefer_dark;
        if (c.gtk_theme != nullptr) {
            ::setenv("GTK_THEME", c.gtk_theme, 1);
        } else {
            ::unsetenv("GTK_THEME");
        }
        log.clear();
        desktop.apply_theme();
        EXPECT_EQ(
            log.count(fmt::format("INFO skiv_taskbar::main_window: theme is light: {}", c.light)),
            1u);
        // Only the file name is checked, with ends_with; the directory part is not.
        const std::string logo = desktop.main_window().toolbar.logo.property_file().get_value();
        EXPECT_TRUE(
            logo.ends_with(c.light ? "/SkivByOrvanta.light.png" : "/SkivByOrvanta.dark.png"))
            << logo;
    }
    // Puts the shared settings and environment back, so later tests in this process start with no
    // dark preference and GTK_THEME unset.
    settings->property_gtk_application_prefer_dark_theme() = false;
    ::unsetenv("GTK_THEME");
}

}  // namespace
}  // namespace skiv::gui
