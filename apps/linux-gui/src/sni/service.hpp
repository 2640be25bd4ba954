#pragma once
// A small StatusNotifierItem with a DBusMenu, served with libdbus on the thread that calls run().
//
// The service owns a unique bus name (org.kde.StatusNotifierItem-<pid>-<n>), exports the item at
// /StatusNotifierItem and its menu at /MenuBar, and registers with org.kde.StatusNotifierWatcher
// whenever a watcher owns that name. After a menu click and every refresh() it reads the item's
// properties again and announces a changed title or icon with NewTitle / NewIcon.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace skiv::gui::sni {

// One IconPixmap entry: ARGB32 in network byte order, rows top to bottom. The pixels are
// borrowed, not copied: they must stay unchanged for the life of the service (the embedded
// images are static).
struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::span<const std::uint8_t> argb;
    friend bool operator==(const Pixmap& a, const Pixmap& b) {
        return a.width == b.width && a.height == b.height &&
               (a.argb.data() == b.argb.data() ? a.argb.size() == b.argb.size()
                                               : std::ranges::equal(a.argb, b.argb));
    }
};

// The item's changing properties, read afresh for every request.
struct ItemProperties {
    std::string id;
    std::string title;
    std::string category;
    std::string icon_name;
    std::vector<Pixmap> icon_pixmap;
};

// What the service shows. Both calls run on the service's thread.
class ItemModel {
  public:
    virtual ~ItemModel() = default;
    virtual ItemProperties properties() = 0;
    // The menu entry at `index` (0-based, as given to the service) was clicked.
    virtual void menu_activated(std::size_t index) = 0;
};

class Service {
  public:
    // `menu` holds the labels of the menu's standard items, in order.
    Service(ItemModel& model, std::vector<std::string> menu);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Connects to the session bus and serves the item until stop() or until the bus fails.
    Result<Ok, std::string> run();

    // Any thread: read the properties again and announce what changed.
    void refresh();
    // Any thread: make run() return.
    void stop();

    // The item's bus name once run() has taken it, else empty.
    std::string bus_name() const;

  private:
    struct Loop;
    void wake();

    ItemModel& model_;
    std::vector<std::string> menu_;
    int wake_fd_ = -1;
    std::atomic<bool> refresh_wanted_{false};
    std::atomic<bool> stop_wanted_{false};
    mutable std::mutex name_mutex_;
    std::string bus_name_;
};

}  // namespace skiv::gui::sni
