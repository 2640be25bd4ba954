#pragma once
// The tray icon: a StatusNotifierItem whose icon follows the daemon's status and whose one menu
// item asks the GTK thread (through tray_channel) to show the fitting window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glib_channel.hpp"
#include "skiv-ipc/proto/transient_update.hpp"
#include "skiv-primitives/daemon_status.hpp"
#include "sni/service.hpp"

namespace skiv::gui {

// tray_channel: single bytes from the tray thread to the GTK thread (priority 0, the default).
using TraySender = GlibSender<std::uint8_t>;
using TrayReceiver = GlibReceiver<std::uint8_t>;
inline std::pair<TraySender, TrayReceiver> tray_channel() {
    return glib_channel<std::uint8_t>(G_PRIORITY_DEFAULT);
}

// The state behind the item, guarded by the tray service's mutex.
struct TrayModel {
    std::optional<ipc::TransientUpdate> last_update;
    std::optional<primitives::DaemonStatus> last_status;
    TraySender tray_tx;
};

enum class TrayImage : std::uint8_t { Connected, NoStatus, NotConnected, Reauth };

// The item's values; the service reads them with the model locked.
std::string_view tray_id();
std::string_view tray_title();
std::string_view tray_category();
std::string_view tray_icon_name(const TrayModel& model);
TrayImage tray_image(const TrayModel& model);
std::vector<sni::Pixmap> tray_icon_pixmap(const TrayModel& model);
// Labels of the menu's standard items.
std::vector<std::string> tray_menu();
// The menu item was clicked (tray thread, model locked).
void on_tray_menu_activate(TrayModel& model);

class TrayService;

// Shared handle over the running tray service; the GTK thread keeps it.
class TaskbarIcon {
  public:
    explicit TaskbarIcon(std::shared_ptr<TrayService> service) : service_(std::move(service)) {}
    TrayService& service() const { return *service_; }

  private:
    std::shared_ptr<TrayService> service_;
};

// Runs the service's body on a thread of its own; the default detaches a std::thread.
using TraySpawner = std::function<void(std::function<void()>)>;

// Builds the model (no status, no update) and starts the service for the life of the process.
TaskbarIcon taskbar_icon_new(TraySender tray_tx, TraySpawner spawn = {});

void store_tray_daemon_status(const TaskbarIcon& icon, primitives::DaemonStatus status);
void store_tray_transient_update(const TaskbarIcon& icon, ipc::TransientUpdate update);

// The item's bus name while the service runs, else empty.
std::string tray_bus_name(const TaskbarIcon& icon);

}  // namespace skiv::gui
