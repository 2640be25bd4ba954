#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "linux.hpp"
#include "log_files/log.hpp"
#include "log_files/logger.hpp"
#include "register_skiv_cli.hpp"

int main(int argc, char** argv) {
    // A launcher may hand SIGCHLD over ignored, and then the kernel reaps every child itself, so
    // no wait for skiv-cli can succeed. Set once, before any thread exists.
    struct sigaction child {};
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    ::sigaction(SIGCHLD, &child, nullptr);

    // skiv-cli runs in a session of its own, out of reach of the terminal's signals and of a
    // session manager that signals this process alone: however the program ends, the tool and
    // what it started end with it. Every fatal error ends in abort(); the termination signals
    // end through the logging's drain.
    struct sigaction on_abort {};
    on_abort.sa_handler = [](int sig) {
        skiv::gui::end_skiv_cli_tools();
        // Reset by now, and blocked until this returns: then the process ends by it, even when
        // it was sent from outside rather than raised by abort().
        ::raise(sig);
    };
    on_abort.sa_flags = SA_RESETHAND;
    sigemptyset(&on_abort.sa_mask);
    ::sigaction(SIGABRT, &on_abort, nullptr);
    skiv::log::set_termination_hook(skiv::gui::end_skiv_cli_tools);

    // The main thread is thread 1 in every log line.
    skiv::log::thread_number();

    std::unique_ptr<skiv::gui::Runtime> runtime;
    try {
        runtime = std::make_unique<skiv::gui::Runtime>();
    } catch (const std::exception& e) {
        fmt::print(stderr, "Failed building the Runtime: {}\n", e.what());
        std::abort();
    }

    auto work = asio::make_work_guard(runtime->main);
    // The GTK applications read the command line; the program has no options of its own.
    std::vector<std::string> args(argv, argv + argc);
    asio::co_spawn(runtime->main, skiv::gui::start_app(*runtime, std::move(args)),
                   [](std::exception_ptr e) {
                       if (e) std::rethrow_exception(e);
                   });
    runtime->main.run();
    return 0;
}
