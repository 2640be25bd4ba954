/*
 * Runs the GTK side of the program on a thread of its own. main_window::init queues the first two
 * daemon requests and hands main_window_init_task to spawn_blocking. That task checks the display,
 * builds the Desktop and the tray icon, and attaches the three message receivers and the tray
 * channel to the default main context. It then runs the GTK application until it stops, and
 * removes the desktop's sources before the Desktop is destroyed. terminate_app_task instead runs a
 * separate GTK application that only shows the critical error window.
 */
#include "gtk_thread.hpp"

#include <glib.h>
#include <gtkmm.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "application.hpp"
#include "command_results.hpp"
#include "daemon_pushes.hpp"
#include "desktop.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "main_window.hpp"
#include "onboarding.hpp"
#include "runtime.hpp"
#include "utility.hpp"

namespace skiv::gui {
namespace {

// A GTK application run with the given command line.
void run_application(const Glib::RefPtr<Gtk::Application>& app, std::vector<std::string> args) {
    // The pointers point into args, which lives until this function returns; argc counts the
    // strings but not the trailing null that ends argv by convention.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    app->run(static_cast<int>(args.size()), argv.data());
}

// The display GDK was asked for: the command line's --display, else the environment's.
const char* named_display() {
    // gdk_get_display_arg_name gives a --display passed to GTK. When there is none, the two
    // environment variables are tried in order, and an empty value counts as unset.
    if (const char* arg = gdk_get_display_arg_name()) return arg;
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

// GTK ends the process with exit() when its application finds no display, which runs static
// destructors under the link's and the log writers' live threads. Look first, on a copy of the
// command line (the application gets it unchanged), and end without destructors.
void require_display_before_gtk(const std::vector<std::string>& args) {
    // gtk_init_check may remove the options it understands from argc and argv, so it works on a
    // copy and the application later parses the untouched list.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(copy.size());
    char** argv_ptr = argv.data();
    if (gtk_init_check(&argc, &argv_ptr)) return;
    if (const char* name = named_display()) {
        skiv::log::error(main_window_target, "Failed to open the display",
                         skiv::log::kv("display", std::string_view(name)));
    } else {
        skiv::log::error(main_window_target, "Failed to open the display: none is named");
    }
    // Draining the log writes the error line out, because _Exit runs no destructors and no atexit
    // handlers.
    skiv::log::drain();
    std::_Exit(1);
}

// Styling and pictures need both; without a display nothing can be shown, so no window is built.
void require_display() {
    // Checked on each activation, before any theme or window code uses either object.
    if (Gtk::Settings::get_default() && Gdk::Screen::get_default()) return;
    skiv::log::error(main_window_target,
                     "No default GTK settings or screen: no display to show windows on");
    std::abort();
}

void watch_theme(Desktop& desktop) {
    // Every later change of the theme name calls Desktop::on_theme_changed on this desktop.
    Gtk::Settings::get_default()->property_gtk_theme_name().signal_changed().connect(
        sigc::mem_fun(desktop, &Desktop::on_theme_changed));
}

}  // namespace

// The display check comes before the theme, and the IPC handle is set before any window work can
// send requests. A pending critical error returns before the reauth window can be shown.
// OV_SKIV_REAUTH matters only by being set and being valid UTF-8; its text is never used.
void main_window_activate(Desktop& desktop, const IpcHandle& handle) {
    require_display();
    desktop.apply_theme();
    watch_theme(desktop);
    desktop.set_ipc_handle(handle);
    const char* reauth = std::getenv("OV_SKIV_REAUTH");
    if (desktop.state().critical_error) return;
    if (reauth != nullptr && g_utf8_validate(reauth, -1, nullptr)) {
        desktop.main_window().update_organization();
        desktop.main_window().show_all();
        desktop.state().reauth_required = true;
        desktop.show_window();
    }
    // On CentOS the main window is shown at every activation, whether or not reauthentication was
    // asked for.
    if (is_centos()) desktop.show_window();
}

void main_window_init_task(GlibReceiver<DaemonStatusMessage> status_rx,
                           GlibReceiver<TransientUpdateMessage> updates_rx,
                           GlibReceiver<UiAction> ui_action_rx, IpcHandle handle,
                           std::vector<std::string> args, TraySpawner spawn) {
    // Runs before application_get and the Desktop, so a missing display ends the process before
    // any GTK object exists.
    require_display_before_gtk(args);
    auto app = application_get();
    Desktop desktop(app);

    auto [tray_tx, tray_rx] = tray_channel();
    // Kept in an optional so it can be dropped at the very end, after the sources holding copies
    // of it are destroyed.
    auto icon = std::make_optional(taskbar_icon_new(std::move(tray_tx), std::move(spawn)));

    // All receivers attach to the default context, the one the GTK application's loop runs, so
    // every handler runs on this thread.
    GMainContext* context = g_main_context_default();
    // Removed with the desktop they serve; UI actions find no desktop then and are dropped.
    const guint desktop_sources[] = {
        std::move(tray_rx).attach(context,
                                  [&desktop](std::uint8_t m) { on_tray_message(desktop, m); }),
        std::move(status_rx).attach(context,
                                    [&desktop, icon = *icon](DaemonStatusMessage m) {
                                        on_daemon_status(desktop, icon, std::move(m));
                                    }),
        std::move(updates_rx)
            .attach(context,
                    [&desktop, icon = *icon](TransientUpdateMessage m) {
                        on_transient_update(desktop, icon, std::move(m));
                    }),
    };
    // Left out of desktop_sources: this source stays attached after the loop ends.
    std::move(ui_action_rx).attach(context, &run_ui_actions);

    g_set_prgname("Orvanta Ostrel");
    load_onboarding_state(desktop);

    // The handler captures the desktop by reference, so it is disconnected as soon as run returns,
    // before desktop goes out of scope.
    auto activation = app->signal_activate().connect(
        [&desktop, handle = std::move(handle)] { main_window_activate(desktop, handle); });
    run_application(app, std::move(args));
    activation.disconnect();
    // A source that has already removed itself (all senders gone, queue drained) is no longer
    // found by its id; the lookup returns null and it is skipped.
    for (const guint id : desktop_sources) {
        if (GSource* source = g_main_context_find_source_by_id(context, id))
            g_source_destroy(source);
    }
    icon.reset();
}

// A Desktop and GTK application only for the critical error. The activate handler repeats
// main_window_activate's display and theme steps, then shows the error, and dismissing it flushes
// the log and aborts.
void terminate_app_task(std::string message, std::vector<std::string> args) {
    require_display_before_gtk(args);
    auto app = application_get();
    Desktop desktop(app);
    auto activation = app->signal_activate().connect([&desktop, message = std::move(message)] {
        require_display();
        desktop.apply_theme();
        watch_theme(desktop);
        desktop.show_critical_error(message);
    });
    run_application(app, std::move(args));
    activation.disconnect();
}

namespace main_window {
// Settings are queued before the status, and the command channel keeps that order.
void queue_first_requests(const IpcHandle& handle) {
    request_app_settings(handle);
    send_get_daemon_status(handle);
}

void init(GlibReceiver<DaemonStatusMessage> status_rx,
          GlibReceiver<TransientUpdateMessage> updates_rx, GlibReceiver<UiAction> ui_action_rx,
          const IpcHandle& handle, std::vector<std::string> args) {
    // Queued before the thread starts, so these requests come before anything the GTK side queues.
    queue_first_requests(handle);
    // Nothing waits for the GTK thread.
    spawn_blocking([status_rx = std::move(status_rx), updates_rx = std::move(updates_rx),
                    ui_action_rx = std::move(ui_action_rx), handle,
                    args = std::move(args)]() mutable {
        // The lambda is mutable so the receivers, which can only be moved, can be moved out of its
        // captures into the task.
        main_window_init_task(std::move(status_rx), std::move(updates_rx), std::move(ui_action_rx),
                              std::move(handle), std::move(args));
    });
}
}  // namespace main_window

}  // namespace skiv::gui
