// init_logging installs process-wide state, so it has a test program of its own.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "log_files/logger.hpp"
#include "read_file.hpp"

namespace fs = std::filesystem;

namespace {

using skiv::test_support::read_file;

// A directory that does not exist makes the file open fail, and init_logging returns that open
// error rather than one of its own.
TEST(InitLogging, FailsWithTheOpenErrorOfTheLogFile) {
    auto guards = skiv::log::init_logging("/nonexistent-dir/gui.log");
    ASSERT_FALSE(guards.ok());
    EXPECT_EQ(guards.error(), std::errc::no_such_file_or_directory);
}

TEST(InitLogging, LinesReachStandardOutputAndTheFileWithGlibForwarded) {
    std::string templ = (fs::temp_directory_path() / "logger-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path log = fs::path(templ) / "gui.log";
    ::setenv("NO_COLOR", "1", 1);

    ::testing::internal::CaptureStdout();
    {
        // Logging lasts only as long as the guards, so both outputs are read after this block
        // ends.
        auto guards = skiv::log::init_logging(log);
        ASSERT_TRUE(guards.ok());
        skiv::log::info("skiv_taskbar::linux", "App started");
        // GLib messages are routed into the same stack; the Gtk domain becomes the target and the
        // warning becomes WARN in both outputs.
        g_log("Gtk", G_LOG_LEVEL_WARNING, "Theme %s not found", "Adwaita-x");
        // Trace appears in neither expected pattern.
        skiv::log::trace("skiv_net::ipc", "never shown");
        skiv::log::debug("skiv_net::ipc", "Connected to ipc socket",
                         skiv::log::kv("name", std::string_view("skiv_service")));
    }  // dropping the guards writes out what is queued
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string file = read_file(log);
    fs::remove_all(templ);

    // Levels are right-aligned in five columns, so INFO and WARN have two spaces before them.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
    // Standard output names the thread and the file does not; there are no colour codes because
    // NO_COLOR was set above.
    const std::regex out_re(stamp + R"(  INFO ThreadId\(\d\d\) skiv_taskbar::linux: App started
)" + stamp + R"(  WARN ThreadId\(\d\d\) Gtk: Theme Adwaita-x not found
)" + stamp + R"( DEBUG ThreadId\(\d\d\) skiv_net::ipc: Connected to ipc socket name="skiv_service"
)");
    const std::regex file_re(stamp + R"(  INFO skiv_taskbar::linux: App started
)" + stamp + R"(  WARN Gtk: Theme Adwaita-x not found
)" + stamp + R"( DEBUG skiv_net::ipc: Connected to ipc socket name="skiv_service"
)");
    EXPECT_TRUE(std::regex_match(out, out_re)) << out;
    EXPECT_TRUE(std::regex_match(file, file_re)) << file;
}

}  // namespace
