// The onboarding marker file and the two-page window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_dir.hpp"
#include "auth_window.hpp"
#include "error_window.hpp"
#include "log_files/capture.hpp"
#include "onboarding.hpp"
#include "window_flags.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

namespace fs = std::filesystem;

// The application directory lives in a fresh data directory for this process.
const std::string data_home = [] {
    char pattern[] = "/tmp/onboarding-test-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir;
}();
const struct RemoveDataHome {
    ~RemoveDataHome() { fs::remove_all(data_home); }
} remove_data_home;

std::string read_marker() {
    std::ifstream in(onboarding_file_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_marker(const std::string& content) {
    std::ofstream(onboarding_file_path(), std::ios::binary | std::ios::trunc) << content;
}

class Onboarding : public ::testing::Test {
  protected:
    void SetUp() override {
        test::init_gtk();
        test::reset_cache();
        error_window_get().window->hide();
        set_flag(ERROR_PENDING, false);
        fs::remove(onboarding_file_path());
        set_flag(ONBOARDING_FIRST_PAGE, true);
        reset_onboarding_page();
        w().window->hide();
        auth_window_get().window->hide();
    }
    void TearDown() override { test::reset_cache(); }
    static OnboardingWindow& w() { return onboarding_window_get(); }
    static void daemon_asks(bool asks) {
        ipc_cache().with([&](IpcCacheData& c) { c.onboarding = asks; });
    }
    log::CaptureSink logs_;
};

TEST_F(Onboarding, MarkerIsCreatedAsZeroAndAcceptedOnlyWhenExactlyOne) {
    EXPECT_EQ(onboarding_file_path(), data_home + "/orvanta-skiv-gui/onboarding.txt");
    set_flag(ONBOARDING_ACCEPTED, true);
    load_onboarding_state();
    EXPECT_EQ(read_marker(), "0");
    EXPECT_FALSE(flag(ONBOARDING_ACCEPTED));
    struct stat st {};
    ASSERT_EQ(::stat(onboarding_file_path().c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    for (const auto& [content, accepted] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"1\n", false}, {"", false}, {"0", false}, {"11", false}}) {
        SCOPED_TRACE(content);
        write_marker(content);
        load_onboarding_state();
        EXPECT_EQ(flag(ONBOARDING_ACCEPTED), accepted);
        EXPECT_EQ(read_marker(), content) << "reading never changes the marker";
    }
}

TEST_F(Onboarding, WriteOverwritesTheFirstByteOnly) {
    write_marker("00");
    write_onboarding_state(true);
    EXPECT_TRUE(flag(ONBOARDING_ACCEPTED));
    EXPECT_EQ(read_marker(), "10");
    load_onboarding_state();
    EXPECT_FALSE(flag(ONBOARDING_ACCEPTED)) << "\"10\" is not an acceptance at the next start";
}

TEST_F(Onboarding, DeletedMarkerIsACriticalError) {
    write_onboarding_state(true);
    EXPECT_TRUE(flag(ONBOARDING_ACCEPTED)) << "the flag keeps the answer";
    EXPECT_TRUE(flag(ERROR_PENDING));
    EXPECT_EQ(error_window_get().title->get_text(), "Critical error!");
    EXPECT_EQ(error_window_get().description->get_text(),
              "Opening onboarding.txt. No such file or directory");
    EXPECT_FALSE(fs::exists(onboarding_file_path())) << "writing never creates the marker";
}

TEST_F(Onboarding, ShowsOnlyWhileAskedForAndNotAccepted) {
    write_marker("0");
    set_flag(ONBOARDING_ACCEPTED, false);
    daemon_asks(false);
    EXPECT_FALSE(show_onboarding_if_needed());
    EXPECT_FALSE(w().window->get_visible());
    daemon_asks(true);
    set_flag(ONBOARDING_ACCEPTED, true);
    EXPECT_FALSE(show_onboarding_if_needed());
    set_flag(ONBOARDING_ACCEPTED, false);
    EXPECT_TRUE(show_onboarding_if_needed());
    EXPECT_TRUE(w().window->get_visible());
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::onboarding: show"), 1u);
}

TEST_F(Onboarding, LoginWindowWaitsForTheOnboarding) {
    write_marker("0");
    set_flag(ONBOARDING_ACCEPTED, false);
    daemon_asks(true);
    auth_window_show();
    EXPECT_TRUE(w().window->get_visible());
    EXPECT_FALSE(auth_window_get().window->get_visible());
}

TEST_F(Onboarding, NextThenAcceptRecordsConsentAndShowsTheLoginWindow) {
    write_marker("0");
    set_flag(ONBOARDING_ACCEPTED, false);
    daemon_asks(true);
    show_onboarding_if_needed();
    EXPECT_EQ(w().window->get_child(), w().page1.get());
    show_commitment_to_privacy();
    EXPECT_EQ(w().window->get_child(), w().page2.get());
    EXPECT_FALSE(flag(ONBOARDING_FIRST_PAGE));

    on_onboarding_accept();
    EXPECT_EQ(read_marker(), "1");
    EXPECT_TRUE(flag(ONBOARDING_ACCEPTED));
    EXPECT_TRUE(flag(ONBOARDING_FIRST_PAGE));
    EXPECT_FALSE(w().window->get_visible());
    EXPECT_EQ(w().window->get_child(), w().page1.get());
    EXPECT_TRUE(auth_window_get().window->get_visible());
}

TEST_F(Onboarding, DeclineRecordsZeroAndShowsNothingElse) {
    write_marker("1");
    set_flag(ONBOARDING_ACCEPTED, true);
    show_commitment_to_privacy();
    on_onboarding_decline();
    EXPECT_EQ(read_marker(), "0");
    EXPECT_FALSE(flag(ONBOARDING_ACCEPTED));
    EXPECT_FALSE(w().window->get_visible());
    EXPECT_FALSE(auth_window_get().window->get_visible());
    EXPECT_EQ(w().window->get_child(), w().page1.get());
}

TEST_F(Onboarding, ThemeChangeLoadsThePictureOfTheCurrentPage) {
    show_commitment_to_privacy();
    set_onboarding_images(false);
    const auto file = w().header->property_file().get_value();
    EXPECT_NE(file.find("TeamCommitmentToPrivacy.dark.png"), std::string::npos) << file;
    reset_onboarding_page();
    set_flag(ONBOARDING_FIRST_PAGE, true);
    set_onboarding_images(true);
    EXPECT_NE(w().header->property_file().get_value().find("TeamWhatIsSkiv.light.png"),
              std::string::npos);
}

}  // namespace
}  // namespace skiv::gui
