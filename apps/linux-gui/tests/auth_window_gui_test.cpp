// The login window: the team entry's states, the feedback button, and enrolment through the
// command-line tool (a fake one, first in PATH).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "auth_window.hpp"
#include "desktop.hpp"
#include "error_window.hpp"
#include "fake_skiv_cli.hpp"
#include "log_files/capture.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh Desktop whose IPC handle belongs to a TestLink, which collects the
// commands the window sends. PATH is changed so that its first entry is the fixture directory
// holding the fake command-line tool, so enrolment runs that tool. The FAKE_SKIV_CLI_* variables
// control the tool's exit code, delay and pid files. TearDown restores PATH and clears every one
// of those variables.
class AuthWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears the IPC cache, which is reached through a free function and is shared across
        // tests. This stops one test's organization or support URL from reaching the next.
        test::reset_cache();
        desktop_.set_ipc_handle(link_.handle());
        old_path_ = std::getenv("PATH");
        // The fixture directory is prepended, so its tool is found before any other tool of the
        // same name.
        setenv("PATH",
               (std::string(SKIV_BINARY_DIR "/tests/fixtures/fake-skiv-cli:") + old_path_).c_str(),
               1);
        // Unsetting these stops a value left by another test or by the shell from changing the
        // tool's exit code or delay.
        unsetenv("FAKE_SKIV_CLI_EXIT");
        unsetenv("FAKE_SKIV_CLI_SLEEP_MS");
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_SKIV_CLI_EXIT");
        unsetenv("FAKE_SKIV_CLI_SLEEP_MS");
        unsetenv("FAKE_SKIV_CLI_PID_FILE");
        unsetenv("FAKE_SKIV_CLI_HELPER_PID_FILE");
        test::reset_cache();
    }
    AuthWindow& a() { return desktop_.auth_window(); }

    // Runs the main loop, as the GTK thread does while the tool runs, until a command is sent or
    // an error shows, or for `at_most`.
    std::vector<GuiCommandMessage> run_loop(std::chrono::milliseconds at_most) {
        const auto deadline = std::chrono::steady_clock::now() + at_most;
        std::vector<GuiCommandMessage> sent;
        // Returns as soon as drain yields any command or the error window shows. The 5 ms sleep
        // keeps the loop from spinning while the tool runs in its own process.
        while (sent.empty() && !desktop_.error_window().get_visible() &&
               std::chrono::steady_clock::now() < deadline) {
            test::pump();
            sent = link_.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return sent;
    }

    // Runs the main loop until `done` holds, or for as long as only a fault takes; keeps every
    // command sent meanwhile.
    std::vector<GuiCommandMessage> run_loop_until(const std::function<bool()>& done) {
        // answer_bound caps the whole wait, so a hang fails the test instead of blocking it. Each
        // round pumps the loop for at most 50 ms and keeps what it drained.
        const auto deadline = std::chrono::steady_clock::now() + test_support::answer_bound;
        std::vector<GuiCommandMessage> sent;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            for (auto& m : run_loop(50ms)) sent.push_back(std::move(m));
        return sent;
    }

    test::TestLink link_;
    Desktop desktop_{gtk_test::gtk_application()};
    std::string old_path_;
    log::CaptureSink logs_;
};

TEST_F(AuthWindowTest, EntryShowsThePlaceholderOrTheLockedOrganization) {
    // auth_window() builds the window once, and later calls return the same object.
    EXPECT_EQ(&desktop_.auth_window(), &desktop_.auth_window());
    EXPECT_EQ(a().get_name(), "main");
    EXPECT_EQ(a().login_button.get_label(), "Login  via  browser");
    EXPECT_EQ(a().team_entry.get_placeholder_text(), "Your team name ");

    desktop_.show_login();
    EXPECT_TRUE(a().get_visible());
    // Until it is cleared, the placeholder is also the entry's actual text, shown at 0.7 opacity.
    // Without a support URL the feedback button is insensitive and fully transparent.
    EXPECT_EQ(a().team_entry.get_text(), "Your team name ");
    EXPECT_NEAR(a().team_entry.get_opacity(), 0.7, 0.01);
    EXPECT_TRUE(a().team_entry.get_sensitive());
    EXPECT_EQ(a().team_entry.get_name(), "auth_team_enable");
    EXPECT_FALSE(a().toolbar.bug.get_sensitive());
    EXPECT_EQ(a().toolbar.bug.get_opacity(), 0.0);

    // With an organization and a support URL in the cache, refresh shows the organization in a
    // locked entry and makes the feedback button usable and opaque.
    ipc_cache().with([](IpcCacheData& c) {
        c.organization = "acme";
        c.support_url = "https://help.acme.example";
    });
    a().refresh();
    EXPECT_EQ(a().team_entry.get_text(), "acme");
    EXPECT_FALSE(a().team_entry.get_sensitive());
    EXPECT_EQ(a().team_entry.get_name(), "auth_team_disable");
    EXPECT_TRUE(a().toolbar.bug.get_sensitive());
    EXPECT_EQ(a().toolbar.bug.get_opacity(), 1.0);

    a().hide_login();
    EXPECT_FALSE(a().get_visible());
    // Each show and each hide logs exactly one line under the auth_window target.
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::auth_window: show"), 1u);
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::auth_window: hide"), 1u);
}

TEST_F(AuthWindowTest, FirstPressClearsOnlyThePlaceholder) {
    // Clearing removes only the placeholder text. As the second call shows, text the user typed
    // stays.
    a().clear_team_placeholder();
    EXPECT_EQ(a().team_entry.get_text(), "");
    EXPECT_EQ(a().team_entry.get_opacity(), 1.0);
    a().team_entry.set_text("acme");
    a().clear_team_placeholder();
    EXPECT_EQ(a().team_entry.get_text(), "acme");
}

TEST_F(AuthWindowTest, BlankOrUntouchedTeamNamesAreIgnored) {
    // The placeholder itself, an empty name and whitespace-only names send no command and never
    // start the tool.
    for (const char* text : {"Your team name ", "", "   ", "\t \n"}) {
        SCOPED_TRACE(text);
        a().team_entry.set_text(text);
        a().login_button.clicked();
        EXPECT_TRUE(link_.drain().empty());
    }
    EXPECT_EQ(logs_.count("register_skiv_cli"), 0u);
}

TEST_F(AuthWindowTest, TeamNamesThatAreNoHostNameOpenNothing) {
    desktop_.show_login();
    // Each name has a path, query or port after the host. The window must refuse it, log the exact
    // reason and stay open, without starting the tool or logging an enrolment URL.
    for (const char* text : {"evil.example/x#", "evil.example?q=", "evil.example:8443/"}) {
        SCOPED_TRACE(text);
        logs_.clear();
        a().team_entry.set_text(text);
        a().login_button.clicked();
        EXPECT_TRUE(a().get_visible()) << "stays for a corrected name";
        EXPECT_EQ(
            logs_.count(fmt::format(
                "ERROR skiv_taskbar::auth_window: Invalid url \"{}\" is not a host name", text)),
            1u);
        EXPECT_EQ(logs_.count("Enroll url"), 0u);
        // Pumping the loop for 100 ms gives any registration that was wrongly started a chance to
        // send a command.
        EXPECT_TRUE(run_loop(std::chrono::milliseconds(100)).empty());
        EXPECT_EQ(logs_.count("register_skiv_cli"), 0u);
    }
}

TEST_F(AuthWindowTest, LoginRegistersTheToolThenResetsAndOpensTheEnrolmentPage) {
    desktop_.show_login();
    // Surrounding spaces are trimmed but case is kept, so the logged URL carries "Acme-Corp" as
    // its first host label.
    a().team_entry.set_text("  Acme-Corp  ");
    a().login_button.clicked();
    EXPECT_FALSE(a().get_visible());
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::auth_window: Enroll url "
                          "https://Acme-Corp.orvanta-access.example/skiv"),
              1u);
    // The order is fixed. The window hides and the enrolment URL is logged at once, then the tool
    // registers, then a single ResetSettings goes out. The browser is not opened yet.
    auto sent = run_loop(30s);
    EXPECT_EQ(logs_.count("'skiv_cli' registered"), 1u);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<command::ResetSettings>(sent[0].command));

    // The page opens once the daemon has answered the reset.
    EXPECT_EQ(logs_.count(
                  "INFO skiv_taskbar::utility: url https://Acme-Corp.orvanta-access.example/skiv"),
              0u);
    // Calling the command's callback with Success stands for the daemon's answer, and only this
    // callback opens the enrolment page.
    std::get<command::ResetSettings>(sent[0].command)
        .callback(ipc::IpcStatus(ipc::IpcStatus::Kind::Success), link_.handle());
    EXPECT_EQ(logs_.count(
                  "INFO skiv_taskbar::utility: url https://Acme-Corp.orvanta-access.example/skiv"),
              1u);
}

TEST_F(AuthWindowTest, EnterInTheEntryEnrolsToo) {
    a().team_entry.set_text("acme");
    // activate() is the Enter key's signal and takes the same path as the button.
    a().team_entry.activate();
    const auto sent = run_loop(30s);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<command::ResetSettings>(sent[0].command));
}

TEST_F(AuthWindowTest, FailedRegistrationShowsTheErrorAndSendsNothing) {
    // Exit code 2 from the tool counts as a failure. No command is sent, the login window stays
    // hidden, error_pending is set and the registration error window shows its fixed title and
    // text.
    setenv("FAKE_SKIV_CLI_EXIT", "2", 1);
    desktop_.show_login();
    a().team_entry.set_text("acme");
    a().login_button.clicked();
    EXPECT_TRUE(run_loop(30s).empty());
    EXPECT_FALSE(a().get_visible());
    EXPECT_TRUE(desktop_.state().error_pending);
    EXPECT_EQ(desktop_.error_window().title.get_text(), "Registration error");
    EXPECT_EQ(desktop_.error_window().description.get_text(),
              "Cannot register 'skiv_cli' as browser callback.");
}

TEST_F(AuthWindowTest, ToolThatTakesTooLongIsEndedAndItsLateAnswerIsIgnored) {
    const std::string pid_file = ::testing::TempDir() + "fake-skiv-cli.pid";
    const std::string helper_file = ::testing::TempDir() + "fake-skiv-cli-helper.pid";
    // Old pid files are removed first, so that a pid left by an earlier run is never read.
    std::remove(pid_file.c_str());
    std::remove(helper_file.c_str());
    setenv("FAKE_SKIV_CLI_PID_FILE", pid_file.c_str(), 1);
    setenv("FAKE_SKIV_CLI_HELPER_PID_FILE", helper_file.c_str(), 1);
    // The tool would sleep for 120 s, so only the 100 ms limit set below can end it within the
    // test.
    setenv("FAKE_SKIV_CLI_SLEEP_MS", "120000", 1);
    a().registration_timeout = std::chrono::milliseconds(100);
    a().team_entry.set_text("acme");
    a().login_button.clicked();
    // The time limit fires on the main loop, which stays still until the tool and its helper run.
    const pid_t pid = test_support::wait_for_pid_file(pid_file);
    ASSERT_GT(pid, 0) << "the tool never started";
    const pid_t helper = test_support::wait_for_pid_file(helper_file);
    ASSERT_GT(helper, 0) << "the tool started no helper";
    // run_loop returns as soon as the error window appears, which the time limit causes.
    EXPECT_TRUE(run_loop(30s).empty());
    EXPECT_EQ(desktop_.error_window().title.get_text(), "Registration error");
    EXPECT_EQ(logs_.count("ERROR skiv_taskbar::register_skiv_cli: skiv-cli did not finish within "
                          "100 ms"),
              1u);
    // Dismissing the error is needed before the later loops, because run_loop stops early while
    // the error window is visible.
    desktop_.error_window().ok.clicked();

    // The tool is gone, reaped too: a zombie would still answer signal 0. What it started is
    // gone with it.
    std::vector<GuiCommandMessage> late =
        run_loop_until([&] { return ::kill(pid, 0) != 0 && test_support::has_ended(helper); });
    // Signal 0 fails with ESRCH only when no process holds the pid, a zombie included. So this
    // result shows the tool was both killed and waited for.
    EXPECT_EQ(::kill(pid, 0), -1) << "skiv-cli still runs or was never reaped";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(test_support::has_ended(helper)) << "the tool's helper outlived the time limit";
    // Kills a helper that survived, so it cannot outlive the test.
    if (!test_support::has_ended(helper)) ::kill(helper, SIGKILL);

    // Its answer, which came after the timeout, changes nothing.
    for (auto& m : run_loop_until(
             [&] { return logs_.count("skiv-cli stopped: the registration was given up") != 0; }))
        late.push_back(std::move(m));
    // Another 200 ms catches any command that the late answer might still send.
    for (auto& m : run_loop(200ms)) late.push_back(std::move(m));
    EXPECT_TRUE(late.empty()) << "no reset after the registration was given up";
    EXPECT_FALSE(desktop_.error_window().get_visible());
    EXPECT_EQ(logs_.count("'skiv_cli' registered"), 0u);
    std::remove(pid_file.c_str());
    std::remove(helper_file.c_str());
}

TEST_F(AuthWindowTest, SecondLoginWhileTheToolRunsStartsNothing) {
    // A 500 ms tool keeps the first registration running while the second and third attempts are
    // made.
    setenv("FAKE_SKIV_CLI_SLEEP_MS", "500", 1);
    desktop_.show_login();
    a().team_entry.set_text("acme");
    a().login_button.clicked();
    ASSERT_FALSE(a().get_visible());

    // The tray brings the login window back while the tool runs; both ways of logging in.
    desktop_.show_window();
    ASSERT_TRUE(a().get_visible());
    a().team_entry.set_text("acme");
    // Both the click and Enter arrive while the tool still runs. Neither may start a second run or
    // log a second enrolment URL.
    a().login_button.clicked();
    a().team_entry.activate();

    auto sent = run_loop(30s);
    // Long enough for a second run of the tool to answer too.
    for (auto& more : run_loop(1s)) sent.push_back(std::move(more));
    // One ResetSettings, one register_skiv_cli line and one "Enroll url" line show that both extra
    // attempts were dropped.
    ASSERT_EQ(sent.size(), 1u) << "one settings reset, one browser tab";
    EXPECT_TRUE(std::holds_alternative<command::ResetSettings>(sent[0].command));
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::register_skiv_cli: register_skiv_cli"), 1u);
    EXPECT_EQ(logs_.count("Enroll url"), 1u);

    // Once the first enrolment is through, Login works again.
    a().login_button.clicked();
    // The entry still holds the name, so this click runs the tool again, and the register_skiv_cli
    // count rises to 2.
    EXPECT_EQ(run_loop(30s).size(), 1u);
    EXPECT_EQ(logs_.count("INFO skiv_taskbar::register_skiv_cli: register_skiv_cli"), 2u);
}

TEST_F(AuthWindowTest, GearMenuOffersTheAboutBox) {
    // The gear menu has a single item, the about entry.
    EXPECT_EQ(test::menu_labels(a().menu), std::vector<std::string>{"About Ostrel"});
}

}  // namespace
}  // namespace skiv::gui
