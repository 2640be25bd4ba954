// The re-authentication window: shown only while required; the button or the close ends it.

#include <gtest/gtest.h>

#include "desktop.hpp"
#include "log_files/capture.hpp"
#include "reauth_window.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

class ReauthWindowTest : public ::testing::Test {
  protected:
    // The cache is shared by all tests, so it is reset on both sides of each one.
    void SetUp() override { test::reset_cache(); }
    void TearDown() override { test::reset_cache(); }
    ReauthWindow& window() { return desktop_.reauth_window(); }
    Gtk::Button& button() { return window().button; }
    bool& required() { return desktop_.state().reauth_required; }
    Desktop desktop_{gtk_test::gtk_application()};
    log::CaptureSink logs_;
};

TEST_F(ReauthWindowTest, ShowsOnlyWhileRequired) {
    // Not required: nothing is shown and the call reports false.
    EXPECT_FALSE(window().show_if_required());
    EXPECT_FALSE(window().get_visible());
    required() = true;
    EXPECT_TRUE(window().show_if_required());
    EXPECT_TRUE(window().get_visible());
    EXPECT_EQ(window().get_title(), "Orvanta Ostrel");
    // While still required, the window stays up and logs no hiding.
    window().hide_unless_required();
    EXPECT_TRUE(window().get_visible()) << "still required";
    EXPECT_EQ(logs_.count("Hiding ReAuth Window"), 0u);
}

TEST_F(ReauthWindowTest, ButtonOpensTheRefreshPageAndEndsTheRequirement) {
    struct Case {
        const char* organization;
        const char* url;
    };
    for (const auto& c :
         {Case{"acme", "url https://acme.orvanta-access.example/access/refresh-identity"},
          Case{"", "url https://.orvanta-access.example/access/refresh-identity"}}) {
        SCOPED_TRACE(c.organization);
        // Cleared per case, so each count covers only that case's click.
        logs_.clear();
        ipc_cache().with([&](IpcCacheData& d) { d.organization = c.organization; });
        required() = true;
        window().show_if_required();
        button().clicked();
        EXPECT_FALSE(required());
        EXPECT_FALSE(window().get_visible());
        EXPECT_EQ(logs_.count(std::string("INFO skiv_taskbar::utility: ") + c.url), 1u);
        EXPECT_EQ(logs_.count("INFO skiv_taskbar::reauth_window: Hiding ReAuth Window"), 1u);
    }
}

TEST_F(ReauthWindowTest, AnOrganizationThatIsNoHostNameOpensNothing) {
    // A port and a path make it no host name: an error is logged and no URL is opened.
    ipc_cache().with([](IpcCacheData& d) { d.organization = "evil.example:8443/"; });
    required() = true;
    window().show_if_required();
    button().clicked();
    // The requirement still ends and the window still hides.
    EXPECT_FALSE(required());
    EXPECT_FALSE(window().get_visible());
    EXPECT_EQ(logs_.count("ERROR skiv_taskbar::utility: Invalid url \"evil.example:8443/\" is "
                          "not a host name"),
              1u);
    EXPECT_EQ(logs_.count("skiv_taskbar::utility: url"), 0u);
}

TEST_F(ReauthWindowTest, ClosingEndsTheRequirementWithoutTheBrowser) {
    required() = true;
    window().show_if_required();
    // Lets the shown window be realised before the close is requested.
    test::pump();
    EXPECT_TRUE(test::request_close(window()));
    // Closing ends the requirement just as the button does, but opens no URL.
    EXPECT_FALSE(required());
    EXPECT_FALSE(window().get_visible());
    EXPECT_EQ(logs_.count("skiv_taskbar::utility: url"), 0u);
}

}  // namespace
}  // namespace skiv::gui
