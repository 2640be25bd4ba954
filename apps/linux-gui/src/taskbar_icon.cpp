/*
 * Keeps the tray's model (last daemon status, last transient update, sender to the GTK thread)
 * behind one mutex and serves it as a StatusNotifierItem. The D-Bus thread reads properties and
 * delivers menu clicks through TrayService's overrides, each under the lock. Other threads change
 * the model through update(), which asks the service to refresh only when the icon name or image
 * differs. A click records SettingsUpdated and sends one byte on the tray channel.
 * taskbar_icon_new starts run() on a spawned or detached thread that shares ownership of the
 * service with the returned handle.
 */
#include "taskbar_icon.hpp"

#include <mutex>
#include <thread>

#include "log_files/log.hpp"
#include "tray_pixmaps.hpp"

namespace skiv::gui {

namespace {

constexpr std::string_view log_target = "skiv_taskbar::taskbar_icon";

using ipc::TransientUpdate;
using primitives::DaemonStatus;

// Reauth counts as pending only while TrelkReauth is the latest transient update; any later update
// replaces it.
bool reauth_pending(const TrayModel& model) {
    return model.last_update && model.last_update->kind() == TransientUpdate::Kind::TrelkReauth;
}

}  // namespace

std::string_view tray_id() {
    return "ostrel-client";
}
std::string_view tray_title() {
    return "Ostrel Client";
}
std::string_view tray_category() {
    return "SystemServices";
}

// The name follows only the status: none yet gives the error name, and every kind but Connected
// gives the disconnected name; unlike tray_image, a pending reauth does not change it.
std::string_view tray_icon_name(const TrayModel& model) {
    if (!model.last_status) return "ostrel-error";
    return model.last_status->kind() == DaemonStatus::Kind::Connected ? "ostrel-connected"
                                                                      : "ostrel-disconnected";
}

TrayImage tray_image(const TrayModel& model) {
    // Reauth comes before the status, so a Connected daemon whose last update is TrelkReauth shows
    // the reauth image.
    if (reauth_pending(model)) return TrayImage::Reauth;
    if (!model.last_status) return TrayImage::NoStatus;
    return model.last_status->kind() == DaemonStatus::Kind::Connected ? TrayImage::Connected
                                                                      : TrayImage::NotConnected;
}

std::vector<sni::Pixmap> tray_icon_pixmap(const TrayModel& model) {
    const auto& bytes = [&]() -> const auto& {
        switch (tray_image(model)) {
            case TrayImage::Connected:
                return tray_art::connected;
            case TrayImage::NoStatus:
                return tray_art::no_status;
            case TrayImage::NotConnected:
                return tray_art::not_connected;
            case TrayImage::Reauth:
                return tray_art::reauth;
        }
        // Reached only if tray_image yields a value outside the four enumerators.
        return tray_art::no_status;
    }
    ();
    // The span borrows the selected tray_art array rather than copying it, as Pixmap requires.
    return {sni::Pixmap{tray_art::side, tray_art::side, bytes}};
}

std::vector<std::string> tray_menu() {
    return {"Orvanta Ostrel"};
}

void on_tray_menu_activate(TrayModel& model) {
    skiv::log::info(log_target, "menu clicked");
    // This replaces any TrelkReauth, so the read the service makes after a click drops the reauth
    // image.
    model.last_update = TransientUpdate(TransientUpdate::Kind::SettingsUpdated);
    (void)model.tray_tx.send(1);  // a gone receiver drops the byte
}

// The model, its lock and the D-Bus service over them.
class TrayService final : public sni::ItemModel {
  public:
    // Starts with no update and no status, so the first read gives the error icon name and the
    // NoStatus image.
    explicit TrayService(TraySender tray_tx)
        : model_{std::nullopt, std::nullopt, std::move(tray_tx)} {}

    sni::ItemProperties properties() override {
        std::lock_guard lock(mutex_);
        return {std::string(tray_id()), std::string(tray_title()), std::string(tray_category()),
                std::string(tray_icon_name(model_)), tray_icon_pixmap(model_)};
    }

    // The index is ignored because tray_menu has a single entry.
    void menu_activated(std::size_t) override {
        std::lock_guard lock(mutex_);
        on_tray_menu_activate(model_);
    }

    // Wakes the service only when the change shows: most pushes repeat what is on screen.
    template <class F>
    void update(F&& change) {
        bool shown_changed = false;
        {
            std::lock_guard lock(mutex_);
            // The shown pair is compared before and after the change under one lock, so no other
            // change can slip between the two reads.
            const auto before = shown(model_);
            change(model_);
            shown_changed = shown(model_) != before;
        }
        // refresh() is called after the lock is released.
        if (shown_changed) service_.refresh();
    }

    void run() {
        // Blocks until stop() or a bus failure; on failure the error is logged and the thread
        // ends.
        auto result = service_.run();
        if (!result)
            skiv::log::warn(log_target, "Tray icon service ended",
                            skiv::log::kv("error", result.error()));
    }

    sni::Service& service() { return service_; }

  private:
    // What the host sees of the model; the title never changes.
    static std::pair<std::string_view, TrayImage> shown(const TrayModel& model) {
        return {tray_icon_name(model), tray_image(model)};
    }

    std::mutex mutex_;
    TrayModel model_;
    // Declared after mutex_ and model_, so it is constructed after them; the Service keeps *this
    // as its model.
    sni::Service service_{*this, tray_menu()};
};

TaskbarIcon taskbar_icon_new(TraySender tray_tx, TraySpawner spawn) {
    auto service = std::make_shared<TrayService>(std::move(tray_tx));
    // The lambda holds a copy of the shared_ptr, so the service lives while run() does, even if
    // the handle is dropped.
    auto body = [service] { service->run(); };
    if (spawn) {
        spawn(std::move(body));
    } else {
        std::thread(std::move(body)).detach();
    }
    return TaskbarIcon(std::move(service));
}

void store_tray_daemon_status(const TaskbarIcon& icon, DaemonStatus status) {
    // update calls the lambda before returning, so capturing status by reference and moving it is
    // fine.
    icon.service().update([&](TrayModel& m) { m.last_status = std::move(status); });
}

void store_tray_transient_update(const TaskbarIcon& icon, TransientUpdate update) {
    icon.service().update([&](TrayModel& m) { m.last_update = std::move(update); });
}

std::string tray_bus_name(const TaskbarIcon& icon) {
    return icon.service().service().bus_name();
}

}  // namespace skiv::gui
