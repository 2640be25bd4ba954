// The re-authentication window: shown only while required; the button or the close ends it.

#include <gtest/gtest.h>

#include "log_files/capture.hpp"
#include "reauth_window.hpp"
#include "window_flags.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

class ReauthWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::init_gtk();
        test::reset_cache();
        set_flag(REAUTH_REQUIRED, false);
        window().hide();
    }
    void TearDown() override { test::reset_cache(); }
    static Gtk::Window& window() { return *reauth_window_get().window; }
    static Gtk::Button& button() {
        auto* box = dynamic_cast<Gtk::Box*>(window().get_child());
        return *dynamic_cast<Gtk::Button*>(box->get_children().back());
    }
    log::CaptureSink logs_;
};

TEST_F(ReauthWindowTest, ShowsOnlyWhileRequired) {
    EXPECT_FALSE(reauth_window_show());
    EXPECT_FALSE(window().get_visible());
    set_flag(REAUTH_REQUIRED, true);
    EXPECT_TRUE(reauth_window_show());
    EXPECT_TRUE(window().get_visible());
    EXPECT_EQ(window().get_title(), "Orvanta Ostrel");
    reauth_window_hide();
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
        logs_.clear();
        ipc_cache().with([&](IpcCacheData& d) { d.organization = c.organization; });
        set_flag(REAUTH_REQUIRED, true);
        reauth_window_show();
        button().clicked();
        EXPECT_FALSE(flag(REAUTH_REQUIRED));
        EXPECT_FALSE(window().get_visible());
        EXPECT_EQ(logs_.count(std::string("INFO skiv_taskbar::utility: ") + c.url), 1u);
        EXPECT_EQ(logs_.count("INFO skiv_taskbar::reauth_window: Hiding ReAuth Window"), 1u);
    }
}

TEST_F(ReauthWindowTest, ClosingEndsTheRequirementWithoutTheBrowser) {
    set_flag(REAUTH_REQUIRED, true);
    reauth_window_show();
    test::pump();
    GdkEventAny event{};
    event.type = GDK_DELETE;
    gboolean handled = FALSE;
    g_signal_emit_by_name(window().gobj(), "delete-event", &event, &handled);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(flag(REAUTH_REQUIRED));
    EXPECT_FALSE(window().get_visible());
    EXPECT_EQ(logs_.count("skiv_taskbar::utility: url"), 0u);
}

}  // namespace
}  // namespace skiv::gui
