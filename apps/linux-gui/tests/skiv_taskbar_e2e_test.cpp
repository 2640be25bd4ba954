// Runs the built program in a temporary data directory and reads what it logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "answer_bound.hpp"
#include "application.hpp"
#include "link_fixture.hpp"
#include "read_file.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path program = fs::path(SKIV_BINARY_DIR) / "apps/linux-gui/skiv-taskbar";

using skiv::test_support::answer_bound;
using skiv::test_support::read_file;

std::string first_line(const std::string& s) {
    return s.substr(0, s.find('\n') + 1);
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An ended instance (a killed run, the in-process application of an earlier test) holds the
// application's bus name until the bus has seen it go; a program started before that finds the
// name taken, hands its activation to the old owner and ends.
void wait_until_the_bus_name_is_free() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + answer_bound;
    while (std::chrono::steady_clock::now() < deadline) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", skiv::gui::application_id), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr) break;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (!owned) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_object_unref(bus);
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program)) << "build skiv-taskbar first";
        std::string templ = (fs::temp_directory_path() / "skiv-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        fs::create_directory(app_dir());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path app_dir() const { return root_ / "orvanta-skiv-gui"; }
    fs::path stdout_file() const { return root_ / "stdout"; }
    fs::path stderr_file() const { return root_ / "stderr"; }

    // Starts the program with its standard output and error going to the files above (emptied
    // first, so that an earlier run's output can't pass for this one's). `environment` runs in
    // the child before the program starts.
    pid_t start(const char* no_color, const std::function<void()>& environment = {}) {
        fs::remove(stdout_file());
        fs::remove(stderr_file());
        wait_until_the_bus_name_is_free();  // the last run, or the test before this one
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
            if (no_color)
                ::setenv("NO_COLOR", no_color, 1);
            else
                ::unsetenv("NO_COLOR");
            if (environment) environment();
            if (std::freopen(stdout_file().c_str(), "w", stdout) == nullptr ||
                std::freopen(stderr_file().c_str(), "w", stderr) == nullptr)
                ::_exit(127);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    // Waits (bounded) for the program to end by itself; kills it after that. Its wait status,
    // or nothing when it had to be killed.
    static std::optional<int> wait_for_end(pid_t pid) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + answer_bound;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }

    // Starts the program, waits until both outputs (or standard output alone, when the log file
    // keeps nothing) hold the "App started" line, then stops it. Returns its standard output.
    std::string run(const char* no_color, bool log_file_keeps_lines = true) {
        const fs::path out = stdout_file();
        // An earlier run's line in gui.log must not pass for this run's.
        const std::size_t earlier = count_of(read_file(app_dir() / "gui.log"), "App started\n");
        const pid_t pid = start(no_color);
        const auto deadline = std::chrono::steady_clock::now() + answer_bound;
        // The whole line, not just its start: a writer may be killed between two writes.
        while (read_file(out).find("App started\n") == std::string::npos ||
               (log_file_keeps_lines &&
                count_of(read_file(app_dir() / "gui.log"), "App started\n") == earlier)) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the program ended early, status " << status << ": "
                              << read_file(stderr_file());
                return read_file(out);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no \"App started\" in time";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return read_file(out);
    }

    struct Ended {
        int status;
        std::string out;
        std::string err;
    };

    // Starts the program without a display (`display` as DISPLAY, or none) while a daemon
    // listens, and waits for its end. Returns its wait status and both outputs.
    Ended run_without_display(const char* display) {
        const fs::path runtime = root_ / "run";
        fs::create_directory(runtime);
        skiv::gui::testing::Simulator sim(runtime, {"--organization", "example-team"});
        sim.start();
        const pid_t pid = start("1", [&] {
            ::setenv("RUNTIME_DIRECTORY", runtime.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            if (display)
                ::setenv("DISPLAY", display, 1);
            else
                ::unsetenv("DISPLAY");
        });
        const auto status = wait_for_end(pid);
        if (!status) ADD_FAILURE() << "the program did not end without a display";
        return {status.value_or(0), read_file(stdout_file()), read_file(stderr_file())};
    }

    fs::path root_;
};

const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";

TEST_F(ProgramTest, AppStartedIsTheFirstLineOfBothOutputs) {
    const std::string out = run(nullptr);
    const std::string log = read_file(app_dir() / "gui.log");
    EXPECT_TRUE(std::regex_match(first_line(log),
                                 std::regex(stamp + "  INFO skiv_taskbar::linux: App started\n")))
        << log;
    EXPECT_EQ(first_line(out).find("\x1b[2m"), 0u)
        << out;  // coloured unless NO_COLOR says otherwise
    EXPECT_NE(first_line(out).find(" ThreadId(01) "), std::string::npos) << out;
    EXPECT_NE(first_line(out).find("App started\n"), std::string::npos) << out;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(ProgramTest, NoColorTakesTheEscapesOutOfStandardOutput) {
    for (const char* value : {"1", "false"}) {
        const std::string out = run(value);
        EXPECT_TRUE(std::regex_match(
            first_line(out),
            std::regex(stamp + "  INFO ThreadId\\(01\\) skiv_taskbar::linux: App started\n")))
            << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
    EXPECT_EQ(read_file(app_dir() / "gui.log").find('\x1b'), std::string::npos);
}

TEST_F(ProgramTest, FullLogFileRollsAtTheFirstLine) {
    {
        std::ofstream f(app_dir() / "gui.log", std::ios::binary);
        f << std::string(10485760, 'x');
    }
    run("1");
    EXPECT_EQ(fs::file_size(app_dir() / "gui.log.1"), 10485760u);
    EXPECT_TRUE(std::regex_match(first_line(read_file(app_dir() / "gui.log")),
                                 std::regex(stamp + "  INFO skiv_taskbar::linux: App started\n")));
}

// Start-up must not wait for a reader of a FIFO named gui.log, nor write into anything but a
// regular file or the null device: it ends, saying why.
TEST_F(ProgramTest, LogFileThatIsNotARegularFileEndsStartUp) {
    const fs::path log = app_dir() / "gui.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const auto status = wait_for_end(start("1"));
    ASSERT_TRUE(status) << "the program is still starting";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
    const std::string err = read_file(stderr_file());
    EXPECT_EQ(first_line(err),
              "Failed to open the log file " + log.string() + ": not a regular file\n")
        << err;
    EXPECT_EQ(read_file(stdout_file()), "");
    EXPECT_TRUE(fs::is_fifo(log));
}

// Linking gui.log to the null device is the usual way to turn the log file off: the program runs.
TEST_F(ProgramTest, LogFileLinkedToTheNullDeviceIsTaken) {
    const fs::path log = app_dir() / "gui.log";
    fs::create_symlink("/dev/null", log);
    const std::string out = run("1", false);
    EXPECT_NE(first_line(out).find(" skiv_taskbar::linux: App started\n"), std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_symlink(log));
}

// The whole line of `text` that holds `what`, or nothing.
std::string line_with(const std::string& text, std::string_view what) {
    const auto at = text.find(what);
    if (at == std::string::npos) return {};
    const auto start = text.rfind('\n', at);
    const auto begin = start == std::string::npos ? 0 : start + 1;
    return text.substr(begin, text.find('\n', at) - begin);
}

// GTK would end the process itself, with static destructors running under live threads and
// nothing in the log to say why.
TEST_F(ProgramTest, WithoutADisplayItSaysSoOnBothOutputsAndEnds) {
    const struct {
        const char* display;
        const char* message;
    } cases[] = {
        {nullptr, "skiv_taskbar::main_window: Failed to open the display: none is named"},
        {":4093", "skiv_taskbar::main_window: Failed to open the display display=\":4093\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "no DISPLAY");
        const auto [status, out, err] = run_without_display(c.display);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string log = read_file(app_dir() / "gui.log");
        EXPECT_TRUE(std::regex_match(line_with(out, c.message),
                                     std::regex(stamp + " ERROR ThreadId\\(\\d\\d\\) .*")))
            << out;
        EXPECT_TRUE(std::regex_match(line_with(log, c.message), std::regex(stamp + " ERROR .*")))
            << log;
        // GTK's own complaint before it ends the process: in the program's log, which takes over
        // GLib's messages, else on standard error.
        for (const std::string* text : {&out, &err, &log})
            EXPECT_EQ(text->find("cannot open display"), std::string::npos) << *text;
    }
}

}  // namespace
