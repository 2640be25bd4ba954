// The about box: its links, version and logo, and the one window that "About Ostrel" raises.

#include <gtest/gtest.h>

#include "about_window.hpp"
#include "desktop.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

// Checks the about box's six children by position: children 1 to 3 must be the three link buttons
// in the order listed below and child 4 the version label. The logo's file must follow the theme
// signal.
TEST(AboutWindow, LinksVersionAndThemedLogo) {
    Desktop desktop(gtk_test::gtk_application());
    auto& a = desktop.about_window();
    EXPECT_EQ(a.get_title(), "About Orvanta Ostrel");
    auto* box = dynamic_cast<Gtk::Box*>(a.get_child());
    const auto children = box->get_children();
    ASSERT_EQ(children.size(), 6u);
    // Each link must be an https URL ending in the given path. The host between scheme and path is
    // not checked here.
    const std::pair<const char*, const char*> links[] = {
        {"Privacy policy", "/application/privacypolicy"},
        {"Terms of service", "/application/terms"},
        {"Third party licenses", "/skiv-client/legal/3rdparty"},
    };
    for (int i = 0; i < 3; ++i) {
        auto* link = dynamic_cast<Gtk::LinkButton*>(children[i + 1]);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->get_label(), links[i].first);
        EXPECT_EQ(link->get_name(), "about_link");
        const std::string uri = link->get_uri();
        EXPECT_EQ(uri.rfind("https://", 0), 0u) << uri;
        // Compares the URI's tail with the expected path. For "/application/terms", which is 18
        // characters, it takes the last 18 characters of the URI.
        EXPECT_EQ(uri.substr(uri.size() - std::string(links[i].second).size()), links[i].second);
    }
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(children[4])->get_text(), "Version  2025.5.943.0");

    // Emitting the theme signal with false must switch the logo to the dark file, and with true to
    // the light file.
    desktop.signal_theme().emit(false);
    EXPECT_NE(a.logo.property_file().get_value().find("OVLogo.dark.png"), std::string::npos);
    desktop.signal_theme().emit(true);
    EXPECT_NE(a.logo.property_file().get_value().find("OVLogo.light.png"), std::string::npos);
}

// Calling show_about on a window that is already built must reuse it and make it visible, not
// build a second one. The window is hidden again at the end.
TEST(AboutWindow, ShowingAgainKeepsOneWindow) {
    Desktop desktop(gtk_test::gtk_application());
    Gtk::Window* first = &desktop.about_window();
    desktop.show_about();
    desktop.show_about();
    EXPECT_EQ(&desktop.about_window(), first);
    EXPECT_TRUE(first->get_visible());
    first->hide();
}

}  // namespace
}  // namespace skiv::gui
