// The onboarding marker file and the two-page window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "about_window.hpp"
#include "app_dir.hpp"
#include "auth_window.hpp"
#include "desktop.hpp"
#include "error_window.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "onboarding.hpp"
#include "reauth_window.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

namespace fs = std::filesystem;

// The application directory lives in a fresh data directory for this process.
const std::string data_home = [] {
    // mkdtemp swaps the X's for a unique name. XDG_DATA_HOME is set during static setup, before
    // any test runs, so onboarding_file_path resolves under this directory.
    char pattern[] = "/tmp/onboarding-test-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir;
}();
// Its destructor runs at program exit and deletes the temporary data directory along with the
// marker.
const struct RemoveDataHome {
    ~RemoveDataHome() { fs::remove_all(data_home); }
} remove_data_home;

// Returns the file's raw bytes, with no newline handling; a missing file reads as an empty string.
std::string read_marker() {
    std::ifstream in(onboarding_file_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and writes exactly the given bytes with no newline, creating the file if it is absent.
void write_marker(const std::string& content) {
    std::ofstream(onboarding_file_path(), std::ios::binary | std::ios::trunc) << content;
}

class Onboarding : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_cache();
        // Every test starts with no marker file; tests that need one write it themselves.
        fs::remove(onboarding_file_path());
    }
    void TearDown() override { test::reset_cache(); }
    OnboardingWindow& w() { return desktop_.onboarding_window(); }
    WindowState& state() { return desktop_.state(); }
    // Sets the cache's onboarding flag, which show_onboarding_if_needed reads.
    static void daemon_asks(bool asks) {
        ipc_cache().with([&](IpcCacheData& c) { c.onboarding = asks; });
    }
    Desktop desktop_{gtk_test::gtk_application()};
    log::CaptureSink logs_;
};

// Loading without a marker creates it holding "0" and clears the flag, even though the flag was
// set beforehand. umask is set to 0 only to read the current mask, then restored, so the mode can
// be checked against 0666 with the mask removed. Only the single byte "1" counts as acceptance,
// and a load never changes the file.
TEST_F(Onboarding, MarkerIsCreatedAsZeroAndAcceptedOnlyWhenExactlyOne) {
    EXPECT_EQ(onboarding_file_path(), data_home + "/orvanta-skiv-gui/onboarding.txt");
    state().onboarding_accepted = true;
    load_onboarding_state(desktop_);
    EXPECT_EQ(read_marker(), "0");
    EXPECT_FALSE(state().onboarding_accepted);
    struct stat st {};
    ASSERT_EQ(::stat(onboarding_file_path().c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    for (const auto& [content, accepted] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"1\n", false}, {"", false}, {"0", false}, {"11", false}}) {
        SCOPED_TRACE(content);
        write_marker(content);
        load_onboarding_state(desktop_);
        EXPECT_EQ(state().onboarding_accepted, accepted);
        EXPECT_EQ(read_marker(), content) << "reading never changes the marker";
    }
}

// The write replaces only the first byte, so "00" becomes "10". The flag is set in memory, but the
// next load rejects "10".
TEST_F(Onboarding, WriteOverwritesTheFirstByteOnly) {
    write_marker("00");
    write_onboarding_state(desktop_, true);
    EXPECT_TRUE(state().onboarding_accepted);
    EXPECT_EQ(read_marker(), "10");
    load_onboarding_state(desktop_);
    EXPECT_FALSE(state().onboarding_accepted) << "\"10\" is not an acceptance at the next start";
}

// SetUp removed the marker, so the write fails. The flag still takes the answer, but error_pending
// is set and the error window shows the operation with the system's error text. The file is not
// created.
TEST_F(Onboarding, DeletedMarkerIsACriticalError) {
    write_onboarding_state(desktop_, true);
    EXPECT_TRUE(state().onboarding_accepted) << "the flag keeps the answer";
    EXPECT_TRUE(state().error_pending);
    EXPECT_EQ(desktop_.error_window().title.get_text(), "Critical error!");
    EXPECT_EQ(desktop_.error_window().description.get_text(),
              "Opening onboarding.txt. No such file or directory");
    EXPECT_FALSE(fs::exists(onboarding_file_path())) << "writing never creates the marker";
}

// The accept fails while the about window is up. Only the error window stays visible, and
// show_window, show_about and show_login all open nothing while it is pending, even when
// reauth_required is set.
TEST_F(Onboarding, FailedAcceptLeavesTheCriticalErrorAlone) {
    write_marker("0");
    daemon_asks(true);
    desktop_.show_onboarding_if_needed();
    w().show_commitment_to_privacy();
    desktop_.about_window().show_all();  // another modal window on screen
    fs::remove(onboarding_file_path());
    w().on_accept();
    EXPECT_TRUE(desktop_.error_window().get_visible());
    EXPECT_EQ(desktop_.error_window().title.get_text(), "Critical error!");
    EXPECT_FALSE(desktop_.auth_window().get_visible()) << "the login window must not follow";
    EXPECT_FALSE(desktop_.about_window().get_visible());
    EXPECT_FALSE(w().get_visible());

    // Nothing opens in front of it afterwards either.
    state().reauth_required = true;
    desktop_.show_window();
    desktop_.show_about();
    desktop_.show_login();
    EXPECT_FALSE(desktop_.reauth_window().get_visible());
    EXPECT_FALSE(desktop_.about_window().get_visible());
    EXPECT_FALSE(desktop_.auth_window().get_visible());
    EXPECT_FALSE(desktop_.main_window().get_visible());
    EXPECT_TRUE(desktop_.error_window().get_visible());
}

// The window opens only when the daemon asks and consent has not been given. The two refusals log
// nothing, so exactly one "show" line is expected.
TEST_F(Onboarding, ShowsOnlyWhileAskedForAndNotAccepted) {
    write_marker("0");
    state().onboarding_accepted = false;
    daemon_asks(false);
    EXPECT_FALSE(desktop_.show_onboarding_if_needed());
    EXPECT_FALSE(w().get_visible());
    daemon_asks(true);
    state().onboarding_accepted = true;
    EXPECT_FALSE(desktop_.show_onboarding_if_needed());
    state().onboarding_accepted = false;
    EXPECT_TRUE(desktop_.show_onboarding_if_needed());
    EXPECT_TRUE(w().get_visible());
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::onboarding: show"), 1u);
}

// show_login shows the onboarding window instead of the login window while onboarding is still
// needed.
TEST_F(Onboarding, LoginWindowWaitsForTheOnboarding) {
    write_marker("0");
    state().onboarding_accepted = false;
    daemon_asks(true);
    desktop_.show_login();
    EXPECT_TRUE(w().get_visible());
    EXPECT_FALSE(desktop_.auth_window().get_visible());
}

// Next moves to page2 and clears onboarding_first_page. Accept writes "1", sets the flag, returns
// to page1 with the first-page flag set again, hides the window and opens the login window.
TEST_F(Onboarding, NextThenAcceptRecordsConsentAndShowsTheLoginWindow) {
    write_marker("0");
    state().onboarding_accepted = false;
    daemon_asks(true);
    desktop_.show_onboarding_if_needed();
    EXPECT_EQ(w().get_child(), &w().page1);
    w().show_commitment_to_privacy();
    EXPECT_EQ(w().get_child(), &w().page2);
    EXPECT_FALSE(state().onboarding_first_page);

    w().on_accept();
    EXPECT_EQ(read_marker(), "1");
    EXPECT_TRUE(state().onboarding_accepted);
    EXPECT_TRUE(state().onboarding_first_page);
    EXPECT_FALSE(w().get_visible());
    EXPECT_EQ(w().get_child(), &w().page1);
    EXPECT_TRUE(desktop_.auth_window().get_visible());
}

// Decline works even though the window was never shown: it writes "0", clears the flag, opens
// nothing else and returns to page1.
TEST_F(Onboarding, DeclineRecordsZeroAndShowsNothingElse) {
    write_marker("1");
    state().onboarding_accepted = true;
    w().show_commitment_to_privacy();
    w().on_decline();
    EXPECT_EQ(read_marker(), "0");
    EXPECT_FALSE(state().onboarding_accepted);
    EXPECT_FALSE(w().get_visible());
    EXPECT_FALSE(desktop_.auth_window().get_visible());
    EXPECT_EQ(w().get_child(), &w().page1);
}

// set_images picks the header picture from the current page and the theme: page2 dark first, then
// page1 light once the page is reset and the first-page flag is set.
TEST_F(Onboarding, ThemeChangeLoadsThePictureOfTheCurrentPage) {
    w().show_commitment_to_privacy();
    w().set_images(false);
    const auto file = w().header.property_file().get_value();
    EXPECT_NE(file.find("TeamCommitmentToPrivacy.dark.png"), std::string::npos) << file;
    w().reset_page();
    state().onboarding_first_page = true;
    w().set_images(true);
    EXPECT_NE(w().header.property_file().get_value().find("TeamWhatIsSkiv.light.png"),
              std::string::npos);
}

}  // namespace
}  // namespace skiv::gui
