/*
 * Tests register_skiv_cli against a fake skiv-cli that is found through PATH. Environment
 * variables tell the fake how to exit, how long to sleep and where to write its pid. Each run logs
 * exactly two lines: an opening line, then one result line that depends on the exit code, on the
 * caller giving up through SkivCliRun::end, or on the spawn failing. The fixture puts the fake's
 * directory first on PATH in SetUp. TearDown restores PATH and clears the fake's variables, so a
 * test may change either freely.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fake_skiv_cli.hpp"
#include "log_files/capture.hpp"
#include "register_skiv_cli.hpp"

namespace {

// PATH with the fake tool's directory first (or only the given directory).
class RegisterCli : public ::testing::Test {
  protected:
    void SetUp() override {
        old_path_ = std::getenv("PATH");
        // The fake's fixture directory is put ahead of the inherited PATH, so it is found first.
        use_path(std::string(SKIV_BINARY_DIR "/tests/fixtures/fake-skiv-cli:") + old_path_);
    }
    void TearDown() override {
        use_path(old_path_);
        unsetenv("FAKE_SKIV_CLI_EXIT");
        unsetenv("FAKE_SKIV_CLI_SLEEP_MS");
        unsetenv("FAKE_SKIV_CLI_PID_FILE");
    }
    static void use_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }

    std::string old_path_;
    skiv::log::CaptureSink logs_;
};

TEST_F(RegisterCli, ExitCodeDecidesTheResult) {
    struct Case {
        const char* exit;
        bool result;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, true, "INFO skiv_taskbar::register_skiv_cli: 'skiv_cli' registered"},
        {"0", true, "INFO skiv_taskbar::register_skiv_cli: 'skiv_cli' registered"},
        {"3", false, "ERROR skiv_taskbar::register_skiv_cli: skiv-cli terminated with code 3"},
        {"255", false, "ERROR skiv_taskbar::register_skiv_cli: skiv-cli terminated with code 255"},
        {"signal", false,
         "ERROR skiv_taskbar::register_skiv_cli: skiv-cli was terminated before it could start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit ? c.exit : "(unset)");
        if (c.exit) {
            setenv("FAKE_SKIV_CLI_EXIT", c.exit, 1);
        } else {
            unsetenv("FAKE_SKIV_CLI_EXIT");
        }
        logs_.clear();
        EXPECT_EQ(skiv::gui::register_skiv_cli(), c.result);
        const auto lines = logs_.lines();
        // Every run logs exactly the opening line and one result line.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "INFO skiv_taskbar::register_skiv_cli: register_skiv_cli");
        EXPECT_EQ(lines[1], c.line);
    }
}

// A caller that gives up ends the tool: before it starts or while it runs, and it counts as failed.
TEST_F(RegisterCli, EndedRunIsKilledAndFails) {
    // The fake writes its pid here once it runs. This lets the giving-up thread wait until the
    // tool is really running.
    const std::string pid_file = ::testing::TempDir() + "register-cli-test.pid";
    setenv("FAKE_SKIV_CLI_PID_FILE", pid_file.c_str(), 1);
    setenv("FAKE_SKIV_CLI_SLEEP_MS", "90000", 1);
    for (const bool while_running : {false, true}) {
        SCOPED_TRACE(while_running ? "while running" : "before it starts");
        std::remove(pid_file.c_str());
        logs_.clear();
        skiv::gui::SkivCliRun run;
        // Ending before the call covers a run given up before the tool starts.
        if (!while_running) run.end();
        std::thread giver_up([&] {
            if (!while_running) return;
            skiv::test_support::wait_for_pid_file(pid_file);
            run.end();
        });
        const auto start = std::chrono::steady_clock::now();
        // The run is shared by pointer with the thread that calls end while the tool runs.
        EXPECT_FALSE(skiv::gui::register_skiv_cli(&run));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        // Joined before the logs are read, so the thread is done in both cases.
        giver_up.join();
        const auto lines = logs_.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1],
                  "INFO skiv_taskbar::register_skiv_cli: skiv-cli stopped: the registration was "
                  "given up");
    }
    std::remove(pid_file.c_str());
}

TEST_F(RegisterCli, MissingToolIsReportedWithTheSystemsText) {
    use_path("/nonexistent-dir");
    EXPECT_FALSE(skiv::gui::register_skiv_cli());
    const auto lines = logs_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("ERROR skiv_taskbar::register_skiv_cli: Couldn't run skiv-cli: ", 0),
              0u)
        << lines[1];
    // The spawn's failure text carries the system's error message.
    EXPECT_NE(lines[1].find("No such file or directory"), std::string::npos) << lines[1];
}

// GLib's lookup without PATH ends in "."; a tool planted in the working directory must not run.
TEST_F(RegisterCli, WithoutPathTheWorkingDirectoryIsNeverSearched) {
    namespace fs = std::filesystem;
    // A skiv-cli installed here could be found and run in place of the planted one, so the test is
    // skipped.
    for (const char* installed : {"/usr/local/bin/skiv-cli", "/usr/bin/skiv-cli", "/bin/skiv-cli"})
        if (fs::exists(installed)) GTEST_SKIP() << installed << " is installed";
    std::string pattern = (fs::temp_directory_path() / "cwd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path ran = dir / "planted-tool-ran";
    {
        std::ofstream tool(dir / "skiv-cli");
        // The planted tool leaves this marker file if it is ever run.
        tool << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    }
    fs::permissions(dir / "skiv-cli", fs::perms::owner_all);
    const fs::path old_cwd = fs::current_path();
    // With the working directory set here, "." points at the planted tool.
    fs::current_path(dir);
    // A null entry unsets PATH and the empty string sets it empty, so both cases are tried.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(path ? "PATH empty" : "PATH unset");
        if (path) {
            setenv("PATH", path, 1);
        } else {
            unsetenv("PATH");
        }
        logs_.clear();
        EXPECT_FALSE(skiv::gui::register_skiv_cli());
        EXPECT_FALSE(fs::exists(ran)) << "the working directory's skiv-cli ran";
        const auto lines = logs_.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1],
                  "ERROR skiv_taskbar::register_skiv_cli: Couldn't run skiv-cli: No such file or "
                  "directory");
    }
    fs::current_path(old_cwd);
    fs::remove_all(dir);
}

}  // namespace
