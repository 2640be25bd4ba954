// The about box: its links, version and logo, and the one window that "About Ostrel" raises.

#include <gtest/gtest.h>

#include "about_window.hpp"
#include "main_window_ui.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

TEST(AboutWindow, LinksVersionAndThemedLogo) {
    test::init_gtk();
    auto& a = about_window_get();
    EXPECT_EQ(a.window->get_title(), "About Orvanta Ostrel");
    auto* box = dynamic_cast<Gtk::Box*>(a.window->get_child());
    const auto children = box->get_children();
    ASSERT_EQ(children.size(), 6u);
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
        EXPECT_EQ(uri.substr(uri.size() - std::string(links[i].second).size()), links[i].second);
    }
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(children[4])->get_text(), "Version  2025.5.943.0");

    set_about_logo(false);
    EXPECT_NE(a.logo->property_file().get_value().find("OVLogo.dark.png"), std::string::npos);
    set_about_logo(true);
    EXPECT_NE(a.logo->property_file().get_value().find("OVLogo.light.png"), std::string::npos);
}

TEST(AboutWindow, ShowingAgainKeepsOneWindow) {
    test::init_gtk();
    Gtk::Window* first = about_window_get().window.get();
    show_about_window();
    show_about_window();
    EXPECT_EQ(about_window_get().window.get(), first);
    EXPECT_TRUE(first->get_visible());
    first->hide();
}

}  // namespace
}  // namespace skiv::gui
