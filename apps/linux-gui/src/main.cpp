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

int main(int argc, char** argv) {
    // A launcher may hand SIGCHLD over ignored, and then the kernel reaps every child itself, so
    // no wait for skiv-cli can succeed. Set once, before any thread exists.
    struct sigaction child {};
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    ::sigaction(SIGCHLD, &child, nullptr);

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
