// The tray item on a private session bus: registration with a watcher, property values as the
// daemon's status and updates change, change signals, and a lost bus.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "tray_test_bus.hpp"

namespace skiv::gui {
namespace {

using namespace tray_test;
using primitives::DaemonStatus;
using Update = ipc::TransientUpdate;

// Drives the tray item on a private session bus through the fixture's client. Each test reads the
// item's properties with GetAll, pushes daemon statuses and transient updates through the icon
// handle, and pumps the client until the served values catch up. A menu click is sent as a
// dbusmenu Event call and shows up as a byte in received_ and a log line. Signal counters and the
// tray thread's context-switch count from /proc check that only real changes are announced and
// that pushes changing nothing leave the thread asleep. The other tests cover watcher registration
// and retries, a bare sni::Service over a counting model, and a lost or missing bus.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_iface = "org.kde.StatusNotifierItem";

// Colours of the silhouette, and a pixel inside it (left half, outside the keyhole).
constexpr std::array<int, 4> white{255, 255, 255, 255};
constexpr std::array<int, 4> red{255, 255, 0, 0};
constexpr std::array<int, 4> grey{255, 128, 128, 128};
constexpr std::array<int, 4> orange{255, 243, 128, 32};
// The same point the model tests sample on the left of the shield, so the bus tests and the model
// tests agree on which colour each state shows.
constexpr int inside_x = 12;
constexpr int inside_y = 20;

// Every helper issues a fresh GetAll, so each call sees the service's state at that moment rather
// than an earlier snapshot.
class TrayBusTest : public TrayFixture {
  protected:
    std::map<std::string, Variant> properties() {
        return client_->get_all(name_, item_path, item_iface);
    }

    std::string icon_name() {
        // at() throws if the service leaves IconName out, failing the test instead of reading a
        // missing value.
        return g_variant_get_string(properties().at("IconName").get(), nullptr);
    }

    // The one image of IconPixmap, checked for its shape.
    std::vector<std::uint8_t> pixmap() {
        // props is kept alive so the borrowed IconPixmap pointer stays valid while its child is
        // read.
        auto props = properties();
        GVariant* list = props.at("IconPixmap").get();
        // EXPECT rather than ASSERT because the helper returns a value; inside_colour guards
        // against a wrong size afterwards.
        EXPECT_EQ(g_variant_n_children(list), 1u);
        gint32 w = 0;
        gint32 h = 0;
        GVariant* bytes = nullptr;
        // "@ay" hands back a new reference to the byte array, released below once its bytes have
        // been copied out.
        g_variant_get_child(list, 0, "(ii@ay)", &w, &h, &bytes);
        EXPECT_EQ(w, 48);
        EXPECT_EQ(h, 48);
        gsize n = 0;
        const auto* data =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        std::vector<std::uint8_t> out(data, data + n);
        g_variant_unref(bytes);
        // 9216 is 48 * 48 pixels of four bytes each.
        EXPECT_EQ(out.size(), 9216u);
        return out;
    }

    std::array<int, 4> inside_colour() {
        const auto p = pixmap();
        // A wrongly sized pixmap yields an all-zero colour instead of an out-of-range read, so the
        // comparison fails without a crash.
        return p.size() == 9216 ? pixel_at(p, inside_x, inside_y) : std::array<int, 4>{};
    }

    void click() {
        // Item id 1 with "clicked" is the click on the menu's one item, as the menu tests treat
        // it.
        client_->call(name_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    }

    // Waits until the service has taken a change made through the handle.
    void wait_icon_name(const std::string& want) {
        // The wanted name is streamed with the failure, so a timed-out wait shows which status it
        // was stuck on.
        EXPECT_TRUE(client_->pump_until([&] { return icon_name() == want; })) << want;
    }
};

TEST_F(TrayBusTest, OwnsAnItemNameOfThisProcess) {
    // rfind(prefix, 0) == 0 tests that the name starts with the prefix; for pid 4242 the name must
    // begin "org.kde.StatusNotifierItem-4242-".
    EXPECT_EQ(name_.rfind(fmt::format("org.kde.StatusNotifierItem-{}-", ::getpid()), 0), 0u)
        << name_;
}

TEST_F(TrayBusTest, RegistersWithAWatcherThatAppearsLaterAndAfterItRestarts) {
    // The first round's watcher appears after the item is up and is destroyed at the end of its
    // iteration, so round 1 needs the item to register again with a new owner.
    for (int round = 0; round < 2; ++round) {
        auto watcher = start_watcher();
        EXPECT_EQ(watcher->read_line(), "registered " + name_) << "round " << round;
    }
}

// A watcher may own its name before its object answers; each new owner starts the retries afresh.
TEST_F(TrayBusTest, RetriesARefusedRegistrationForEveryNewWatcher) {
    // With 3 refusals the watcher prints three "refused" lines and then "registered"; the next
    // watcher refuses once, so a retry count carried over from the first would not give one
    // refusal then success.
    for (const int refusals : {3, 1}) {
        auto watcher = start_watcher({"--refuse", std::to_string(refusals)});
        for (int i = 0; i < refusals; ++i) EXPECT_EQ(watcher->read_line(), "refused " + name_);
        EXPECT_EQ(watcher->read_line(), "registered " + name_) << refusals << " refusals";
    }
}

TEST(TrayRegistration, RegistersWithAWatcherThatIsAlreadyThere) {
    PrivateBus bus;
    // Unlike the fixture tests, the watcher exists before the icon is created.
    auto watcher = start_watcher();
    std::thread thread;
    auto [tx, rx] = tray_channel();
    // The spawner keeps the service's thread here so the test can join it after stopping the bus.
    auto icon = taskbar_icon_new(
        std::move(tx), [&](std::function<void()> body) { thread = std::thread(std::move(body)); });
    const auto line = watcher->read_line();
    EXPECT_EQ(line, "registered " + tray_bus_name(icon));
    // Stopping the bus ends the service, which is what lets the join return.
    bus.stop();
    thread.join();
}

TEST_F(TrayBusTest, FixedPropertiesKeepTheirValues) {
    // One GetAll, so every field below comes from the same snapshot.
    auto props = properties();
    auto text = [&](const char* name) {
        return std::string(g_variant_get_string(props.at(name).get(), nullptr));
    };
    EXPECT_EQ(text("Id"), "ostrel-client");
    EXPECT_EQ(text("Title"), "Ostrel Client");
    EXPECT_EQ(text("Category"), "SystemServices");
    EXPECT_EQ(text("Status"), "Active");
    EXPECT_EQ(text("Menu"), "/MenuBar");
    EXPECT_EQ(text("IconThemePath"), "");
    EXPECT_EQ(text("AttentionIconName"), "");
    EXPECT_FALSE(g_variant_get_boolean(props.at("ItemIsMenu").get()));
    EXPECT_EQ(g_variant_get_int32(props.at("WindowId").get()), 0);
    EXPECT_EQ(g_variant_n_children(props.at("OverlayIconPixmap").get()), 0u);
    // Only the signature of ToolTip is checked, not its contents.
    EXPECT_STREQ(g_variant_get_type_string(props.at("ToolTip").get()), "(sa(iiay)ss)");
}

TEST_F(TrayBusTest, IconFollowsTheStatus) {
    // Before any status the item shows the error name and the red image.
    EXPECT_EQ(icon_name(), "ostrel-error");
    EXPECT_EQ(inside_colour(), red);

    struct Case {
        DaemonStatus status;
        const char* name;
        std::array<int, 4> colour;
    };
    // Most steps change IconName, which wait_icon_name needs to see that the service has taken the
    // status; the last step keeps the name and grey colour, so it only checks that they stay.
    const Case cases[] = {
        {DaemonStatus::Kind::Connected, "ostrel-connected", white},
        {primitives::ConnectingStage(primitives::ConnectingStage::Kind::SettingRoutes),
         "ostrel-disconnected", grey},
        {DaemonStatus::Kind::Connected, "ostrel-connected", white},
        {primitives::UnableReason(primitives::UnableReason::Kind::NoNetwork), "ostrel-disconnected",
         grey},
        {primitives::DisconnectReason(primitives::DisconnectReason::Kind::Paused),
         "ostrel-disconnected", grey},
    };
    for (const auto& c : cases) {
        store_tray_daemon_status(*icon_, c.status);
        wait_icon_name(c.name);
        // The colour is read only after the name has changed, so it belongs to the same status.
        EXPECT_EQ(inside_colour(), c.colour) << c.name;
    }
}

TEST_F(TrayBusTest, ReauthImageOutlastsAStatusUntilTheMenuIsUsed) {
    // A manual disconnect first gives a fixed name, so the reauth step below changes the pixmap
    // alone.
    store_tray_daemon_status(
        *icon_, primitives::DisconnectReason(primitives::DisconnectReason::Kind::Manual));
    wait_icon_name("ostrel-disconnected");
    store_tray_transient_update(*icon_, Update::Kind::TrelkReauth);
    // Reauth changes only the image, so the wait is on the colour rather than the name.
    EXPECT_TRUE(client_->pump_until([&] { return inside_colour() == orange; }));
    EXPECT_EQ(icon_name(), "ostrel-disconnected");

    store_tray_daemon_status(*icon_, DaemonStatus::Kind::Connected);
    wait_icon_name("ostrel-connected");
    // A later status changes the name but leaves the reauth image in place.
    EXPECT_EQ(inside_colour(), orange);

    click();
    // No pump before this check: the image has already changed when the Event call's reply
    // returns.
    EXPECT_EQ(inside_colour(), white);
    // The click also writes one byte to the tray channel.
    EXPECT_TRUE(client_->pump_until([&] { return received_.size() == 1; }));
    EXPECT_EQ(log_.count("INFO skiv_taskbar::taskbar_icon: menu clicked"), 1u);
}

TEST_F(TrayBusTest, AnyOtherUpdateEndsTheReauthImage) {
    // With no status stored, ending reauth falls back to the red no-status image for either kind
    // of update.
    for (const auto next : {Update::Kind::SettingsUpdated, Update::Kind::IpcError}) {
        store_tray_transient_update(*icon_, Update::Kind::TrelkReauth);
        EXPECT_TRUE(client_->pump_until([&] { return inside_colour() == orange; }));
        store_tray_transient_update(*icon_, next);
        EXPECT_TRUE(client_->pump_until([&] { return inside_colour() == red; }));
    }
}

TEST_F(TrayBusTest, AnnouncesOnlyRealIconChanges) {
    // The references stay tied to counters the client bumps as signals arrive, so they are read
    // inside pump_until.
    const int& new_icon = client_->count_signals(name_, "NewIcon");
    const int& new_title = client_->count_signals(name_, "NewTitle");
    store_tray_daemon_status(*icon_, DaemonStatus::Kind::Connected);
    // The first Connected turns the error icon into the connected one: one NewIcon.
    EXPECT_TRUE(client_->pump_until([&] { return new_icon == 1; }));

    // Same icon: no signal; then a pixmap-only change: one more.
    store_tray_daemon_status(*icon_, DaemonStatus::Kind::Connected);
    store_tray_transient_update(*icon_, Update::Kind::SettingsUpdated);
    store_tray_transient_update(*icon_, Update::Kind::TrelkReauth);
    EXPECT_TRUE(client_->pump_until([&] { return new_icon == 2; }));

    // A request's reply follows any signal sent before it, so nothing further is on its way.
    properties();
    // A predicate that never holds simply waits 50ms more for stray signals; its result is
    // ignored.
    client_->pump_until([] { return false; }, 50ms);
    EXPECT_EQ(new_icon, 2);
    // The title is fixed, so no NewTitle is ever sent.
    EXPECT_EQ(new_title, 0);
}

// Context switches of the tray thread: each wake-up costs at least one.
std::int64_t voluntary_switches(pid_t tid) {
    // Per-thread status under /proc/self/task, which exists on Linux.
    std::ifstream status(fmt::format("/proc/self/task/{}/status", tid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stoll(line.substr(24));
    // -1 when the file cannot be read or lacks the line; the caller asserts a non-negative count.
    return -1;
}

TEST_F(TrayBusTest, PushesThatChangeNothingShownLeaveTheTrayThreadAsleep) {
    store_tray_daemon_status(*icon_, DaemonStatus::Kind::Connected);
    wait_icon_name("ostrel-connected");
    const pid_t tid = tray_tid_.load();
    const auto before = voluntary_switches(tid);
    ASSERT_GE(before, 0);
    // Paced, so that wake-ups can't merge into one.
    for (int i = 0; i < 200; ++i) {
        // Both pushes repeat what is already shown: connected status, and a non-reauth update with
        // no reauth pending.
        store_tray_daemon_status(*icon_, DaemonStatus::Kind::Connected);
        store_tray_transient_update(*icon_, Update::Kind::SettingsUpdated);
        std::this_thread::sleep_for(100us);
    }
    std::this_thread::sleep_for(50ms);
    // 200 rounds of 2 pushes would cost up to 400 wake-ups; at most 2 allows only incidental ones.
    EXPECT_LE(voluntary_switches(tid) - before, 2);

    // Pushes that do change the icon wake it, each time. A busy machine can leave the woken
    // thread waiting for a processor while later pushes merge into its one wake-up, so each
    // change waits until the thread has gone back to sleep.
    for (int i = 0; i < 20; ++i) {
        const auto asleep = voluntary_switches(tid);
        // Reauth then SettingsUpdated turns the image orange and back, a real change each time.
        store_tray_transient_update(*icon_, Update::Kind::TrelkReauth);
        store_tray_transient_update(*icon_, Update::Kind::SettingsUpdated);
        // asleep was read before the pushes, so any rise shows the thread woke for this change.
        ASSERT_TRUE(client_->pump_until([&] { return voluntary_switches(tid) > asleep; }))
            << "change " << i << " left the tray thread asleep";
    }
}

// A model whose reads are counted and whose icon a menu click changes.
class CountingModel final : public sni::ItemModel {
  public:
    // Each call counts as one read; the fourth field is what the item serves as IconName.
    sni::ItemProperties properties() override {
        ++reads;
        return {"id", "title", "category", clicked ? "after-click" : "before-click", {}};
    }
    // Any menu index counts as a click.
    void menu_activated(std::size_t) override { clicked = true; }
    // Atomic because the service thread writes these while the test thread reads them.
    std::atomic<int> reads{0};
    std::atomic<bool> clicked{false};
};

// The host's calls read the model only for their answers; a click, the one call that can change
// the item, is announced.
TEST(TrayService, ReadsTheModelToAnswerAndAnnouncesOnlyAClick) {
    PrivateBus bus;
    CountingModel model;
    // The menu holds a single "Open" entry.
    sni::Service service(model, {"Open"});
    std::thread thread([&] { (void)service.run(); });
    Client client(bus.address());
    // bus_name stays empty until the service owns its name on the bus.
    ASSERT_TRUE(client.pump_until([&] { return !service.bus_name().empty(); }));
    const std::string name = service.bus_name();
    const int& new_icon = client.count_signals(name, "NewIcon");
    // Reads made during startup are left out of the count.
    const int at_start = model.reads;

    for (int i = 0; i < 3; ++i) client.get_all(name, item_path, item_iface);
    client.call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", item_iface, "IconName"));
    client.call(name, item_path, item_iface, "Activate", g_variant_new("(ii)", 0, 0));
    client.call(name, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    client.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // Three GetAll calls plus one Get give 4 reads; Activate, AboutToShow and GetLayout read the
    // model not at all.
    EXPECT_EQ(model.reads - at_start, 4);

    client.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    // The click is the one call here that emits NewIcon.
    EXPECT_TRUE(client.pump_until([&] { return new_icon == 1; }));
    EXPECT_EQ(g_variant_get_string(client.get_all(name, item_path, item_iface).at("IconName").get(),
                                   nullptr),
              std::string("after-click"));

    // stop() ends run() so the thread can be joined.
    service.stop();
    thread.join();
}

TEST_F(TrayBusTest, EndsAndLogsWhenTheBusGoesAway) {
    // Stopping the bus ends the service thread, so the join returns.
    bus_.stop();
    thread_.join();
    EXPECT_EQ(log_.count("WARN skiv_taskbar::taskbar_icon: Tray icon service ended"), 1u);
    // The handle keeps working without a service.
    store_tray_daemon_status(*icon_, DaemonStatus::Kind::Connected);
    // Once the service has ended, the handle reports no bus name.
    EXPECT_TRUE(tray_bus_name(*icon_).empty());
}

TEST(TrayNoBus, ServiceEndsAndTheHandleStillStores) {
    skiv::log::CaptureSink log;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skiv-test-bus", 1);
    std::thread thread;
    auto [tx, rx] = tray_channel();
    auto icon = taskbar_icon_new(
        std::move(tx), [&](std::function<void()> body) { thread = std::thread(std::move(body)); });
    // The join returns because the service ends as soon as it cannot connect.
    thread.join();
    EXPECT_EQ(log.count("WARN skiv_taskbar::taskbar_icon: Tray icon service ended error=\"cannot "
                        "connect to the session bus"),
              1u)
        << (log.lines().empty() ? "" : log.lines().front());
    // Stores after the service has ended must still be accepted by the handle.
    store_tray_transient_update(icon, Update::Kind::TrelkReauth);
    store_tray_daemon_status(icon, DaemonStatus::Kind::Connected);
}

}  // namespace
}  // namespace skiv::gui
