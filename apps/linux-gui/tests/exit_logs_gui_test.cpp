// Dismissing the critical error ends the process at once; the line that says why must still reach
// gui.log and standard output. The window runs in a child forked before any GTK or logging exists
// in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop.hpp"
#include "error_window.hpp"
#include "gtk_test_env.hpp"
#include "log_files/logger.hpp"
#include "read_file.hpp"

namespace fs = std::filesystem;

namespace skiv::gui {
namespace {

using test_support::read_file;

TEST(ExitLogs, CriticalErrorOkKeepsTheLastLine) {
    std::string templ = (fs::temp_directory_path() / "exit-logs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path dir(templ);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(10);
        Desktop desktop{gtk_test::gtk_application()};
        ::setenv("NO_COLOR", "1", 1);
        auto guards = skiv::log::init_logging(dir / "gui.log");
        if (!guards) std::_Exit(11);
        desktop.show_critical_error("/nowhere is not directory");
        desktop.error_window().ok.clicked();
        std::_Exit(12);  // not reached: OK ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    for (const char* output : {"stdout", "gui.log"}) {
        EXPECT_NE(read_file(dir / output)
                      .find("skiv_taskbar::error_window: Terminating app, error /nowhere is not "
                            "directory\n"),
                  std::string::npos)
            << output;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace skiv::gui
