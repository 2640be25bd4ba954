#include "linux.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app_dir.hpp"
#include "desktop.hpp"
#include "gtk_thread.hpp"
#include "ipc.hpp"
#include "ipc_types.hpp"
#include "log_files/log.hpp"
#include "log_files/logger.hpp"
#include "log_files/rolling_log_file.hpp"

namespace skiv::gui {
namespace {

constexpr std::string_view target = "skiv_taskbar::linux";

}  // namespace

void terminate_app_from_ui_thread(const std::string& message,
                                  const std::vector<std::string>& args) {
    skiv::log::error(main_window_target, fmt::format("Terminating app, error {}", message));
    // The window's OK or close ends the process; until then this thread waits.
    spawn_blocking([message, args] { terminate_app_task(message, args); }).wait();
}

asio::awaitable<void> start_app(Runtime& runtime, std::vector<std::string> args) {
    // Before logging exists, so a failure here reaches only the critical error window.
    if (const auto& dir = app_dir(); !dir) terminate_app_from_ui_thread(dir.error().message, args);
    const std::filesystem::path log_file = std::filesystem::path(app_dir_path()) / "gui.log";
    auto guards = skiv::log::init_logging(log_file);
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

    // Until the GTK thread exists, what the link sends to it waits in these channels.
    main_window::init(std::move(status_receiver), std::move(updates_receiver),
                      std::move(ui_action_receiver),
                      IpcHandle{status_sender, updates_sender, ui_action_sender, command_sender},
                      std::move(args));

    co_await ipc_loop(IpcHandle{status_sender, updates_sender, ui_action_sender, command_sender},
                      std::move(command_receiver), set_ipc_error, runtime.workers.get_executor());
}

}  // namespace skiv::gui
