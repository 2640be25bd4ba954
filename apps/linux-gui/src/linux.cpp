#include "linux.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app_dir.hpp"
#include "ipc_types.hpp"
#include "log_files/log.hpp"
#include "log_files/rolling_log_file.hpp"
#include "logger.hpp"

namespace skiv::gui {
namespace {

constexpr std::string_view target = "skiv_taskbar::linux";

// Holds the coroutine, and with it everything start_app keeps, for the life of the process.
asio::awaitable<void> park_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    for (;;) {
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace

void terminate_app_from_ui_thread(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

asio::awaitable<void> start_app(Runtime& runtime) {
    const std::filesystem::path log_file = std::filesystem::path(app_dir()) / "gui.log";
    auto guards = init_logging(log_file);
    if (!guards) {
        fmt::print(stderr, "Failed to open the log file {}: {}\n", log_file.string(),
                   skiv::log::os_error_display(guards.error()));
        std::abort();
    }
    skiv::log::info(target, "App started");

    auto [status_sender, status_receiver] = glib_channel<DaemonStatusMessage>();
    auto [updates_sender, updates_receiver] = glib_channel<TransientUpdateMessage>();
    auto [ui_action_sender, ui_action_receiver] = glib_channel<UiAction>();
    auto [command_sender, command_receiver] =
        command_channel<GuiCommandMessage>(runtime.main.get_executor());

    // The window side and the link's loop take these once they exist.
    IpcHandle handle{status_sender, updates_sender, ui_action_sender, command_sender};
    (void)handle;

    co_await park_forever();
}

}  // namespace skiv::gui
