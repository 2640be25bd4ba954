// The process ends on purpose (an abort after a drain, SIGTERM, SIGINT, SIGHUP) right after
// logging: the last lines must still reach both outputs. Each case runs in a child that forks from
// a test process with no logging of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "log_files/log.hpp"
#include "log_files/logger.hpp"
#include "read_file.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int lines_before = 5000;

using skiv::test_support::read_file;

// In a child: standard output into dir/stdout, the stack over dir/gui.log, many lines and a last
// one, then the way out. Returns the child's wait status.
int run_child(const fs::path& dir, const std::function<void()>& end) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(10);
        ::setenv("NO_COLOR", "1", 1);
        auto guards = skiv::log::init_logging(dir / "gui.log");
        if (!guards) std::_Exit(11);
        for (int i = 0; i < lines_before; ++i)
            skiv::log::info("skiv_taskbar::test", "line", skiv::log::kv("i", i));
        skiv::log::info("skiv_taskbar::base_window", "Killing the GUI process");
        end();
        std::_Exit(12);  // not reached: the way out ends the process
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(LoggingAtExit, LastLinesReachBothOutputs) {
    struct Case {
        const char* name;
        std::function<void()> end;
        int signal;
    };
    const Case cases[] = {
        {"drain, then abort",
         [] {
             skiv::log::drain();
             std::abort();
         },
         SIGABRT},
        {"SIGTERM",
         [] {
             ::kill(::getpid(), SIGTERM);
             for (;;) ::pause();
         },
         SIGTERM},
        {"SIGINT",
         [] {
             ::kill(::getpid(), SIGINT);
             for (;;) ::pause();
         },
         SIGINT},
        {"SIGHUP",
         [] {
             ::kill(::getpid(), SIGHUP);
             for (;;) ::pause();
         },
         SIGHUP},
    };
    const std::regex line_re(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  INFO (ThreadId\(\d\d\) )?skiv_taskbar::)"
        R"((test: line i=\d+|base_window: Killing the GUI process))");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string templ = (fs::temp_directory_path() / "logger-exit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        const fs::path dir(templ);

        const int status = run_child(dir, c.end);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        for (const char* output : {"stdout", "gui.log"}) {
            SCOPED_TRACE(output);
            std::istringstream text(read_file(dir / output));
            std::string line, last;
            int count = 0;
            while (std::getline(text, line)) {
                EXPECT_TRUE(std::regex_match(line, line_re)) << line;
                last = line;
                ++count;
            }
            EXPECT_EQ(count, lines_before + 1);
            EXPECT_NE(last.find("Killing the GUI process"), std::string::npos) << last;
        }
        fs::remove_all(dir);
    }
}

// Under nohup a closing terminal must not end the process: an ignored SIGHUP stays ignored.
TEST(LoggingAtExit, SighupIsCaughtUnlessIgnoredAtStart) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "ignored" : "default");
        std::string templ = (fs::temp_directory_path() / "logger-hup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        const fs::path dir(templ);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (ignored) std::signal(SIGHUP, SIG_IGN);
            if (!skiv::log::init_logging(dir / "gui.log")) std::_Exit(11);
            struct sigaction hup {};
            ::sigaction(SIGHUP, nullptr, &hup);
            const bool still_ignored = hup.sa_handler == SIG_IGN;
            std::_Exit(still_ignored == ignored ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        fs::remove_all(dir);
    }
}

}  // namespace
