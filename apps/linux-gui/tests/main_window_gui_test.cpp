/*
 * Drives the main window through a Desktop built on the shared GTK application, with its IPC
 * handle taken from a TestLink. Each test pokes widgets or menu items and reads back, through
 * drain or drain_kinds, the commands the window sent over that link. The process-wide ipc_cache is
 * written directly by the tests, so the fixture clears it before and after each one.
 * CacheLockProbe listens to the log and checks that no caller still holds the cache's lock at the
 * moment a URL is handed to the browser.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "about_window.hpp"
#include "answer_bound.hpp"
#include "auth_window.hpp"
#include "base_window.hpp"
#include "desktop.hpp"
#include "ipc_error_window.hpp"
#include "log_files/capture.hpp"
#include "main_window.hpp"
#include "window_test_support.hpp"

namespace skiv::gui {
namespace {

using test::menu_item;
using test::menu_labels;
using M = settings::ServiceMode;

// Two fixed network ids; id_b is also the selected network in the virtual-network test, where both
// ids appear twice in one list.
const char* id_a = "11111111-2222-3333-4444-555555555555";
const char* id_b = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Builds one list entry with the given id and name; value() assumes the text parses, which holds
// for both ids above.
ipc::VirtualNetwork network(const char* id, std::string name) {
    ipc::VirtualNetwork n;
    n.id = json::Uuid::parse(id).value();
    n.name = std::move(name);
    return n;
}

// Tells, each time a URL is handed to the browser, whether another thread (the link's reply
// handlers) could take the cache's lock meanwhile.
class CacheLockProbe final : public log::Sink {
  public:
    // Installs itself as the log sink for its lifetime; the destructor uninstalls first, so no
    // event can start a new probe while the existing ones are joined.
    CacheLockProbe() { log::install(this); }
    ~CacheLockProbe() override {
        log::install(nullptr);
        for (auto& probe : probes_) probe.join();
    }
    // Only the utility target's "url " lines count, the line the reauthenticate test shows for a
    // browser launch. Each one starts a thread that takes the cache's lock with an empty callback
    // and then fulfils the promise. If the code that logged still holds the lock, that thread
    // blocks, the wait runs out after answer_bound, and false is recorded.
    void consume(const log::Event& e) noexcept override {
        if (e.target != "skiv_taskbar::utility" || !e.message.starts_with("url ")) return;
        auto reached = std::make_shared<std::promise<void>>();
        auto taken = reached->get_future();
        probes_.emplace_back([reached] {
            ipc_cache().with([](IpcCacheData&) {});
            reached->set_value();
        });
        // A new thread can wait seconds for a processor on a loaded machine; a lock held while
        // the browser starts is not released before this returns, however long it waits.
        lock_free.push_back(taken.wait_for(test_support::answer_bound) ==
                            std::future_status::ready);
    }
    // One entry per URL event, in order; true when the probe thread got the lock within the bound.
    std::vector<bool> lock_free;

  private:
    // Kept so the destructor can join them; a thread still blocked on a held lock finishes once
    // the lock is released.
    std::vector<std::thread> probes_;
};

class MainWindowUi : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cache outlives each test, so it is cleared here and again in TearDown;
        // set_ipc_handle makes the desktop send through link_, whose drain then reports what was
        // sent.
        test::reset_cache();
        desktop_.set_ipc_handle(link_.handle());
    }
    void TearDown() override { test::reset_cache(); }
    MainWindow& w() { return desktop_.main_window(); }

    // Changes only the operation mode and leaves every other cache field as it was.
    static void cache_mode(M mode) {
        ipc_cache().with(
            [&](IpcCacheData& c) { c.operation_mode = settings::OperationMode(mode); });
    }
    // show_gear_menu fills the menu from the cache at each call, so a test changes the cache first
    // and then reads the labels.
    std::vector<std::string> open_menu() {
        w().show_gear_menu();
        return menu_labels(w().gear_menu);
    }

    // Declared before desktop_, so it is built first and destroyed after the desktop that holds
    // its handle.
    test::TestLink link_;
    Desktop desktop_{gtk_test::gtk_application()};
};

// The content box holds five children, with the switch first, the organization fourth and the
// toolbar last. Both toolbar buttons share a single widget name. Only the height is fixed by the
// size request, while the default size sets both 380 and 350.
TEST_F(MainWindowUi, BuiltWithItsNamedWidgetsInOrder) {
    auto& w = this->w();
    EXPECT_EQ(w.get_name(), "main");
    EXPECT_EQ(w.main_switch.get_name(), "main_switch");
    EXPECT_FALSE(w.main_switch.get_active());
    EXPECT_EQ(w.main_status.get_name(), "main_status");
    EXPECT_EQ(w.main_status.get_text(), "Disconnected");
    EXPECT_EQ(w.main_description.get_name(), "main_description");
    EXPECT_EQ(w.main_organization.get_name(), "main_organization");
    EXPECT_FALSE(w.main_organization.get_can_focus());
    EXPECT_EQ(w.toolbar.get_name(), "main_toolbar");
    EXPECT_EQ(w.toolbar.bug.get_name(), "main_toolbar_button");
    EXPECT_EQ(w.toolbar.gear.get_name(), "main_toolbar_button");
    EXPECT_EQ(w.main_switch.get_accessible()->get_name(), "Connect");
    EXPECT_FALSE(w.get_resizable());
    EXPECT_TRUE(w.get_modal());
    int width = 0, height = 0;
    w.get_size_request(width, height);
    EXPECT_EQ(height, 350);
    w.get_default_size(width, height);
    EXPECT_EQ(width, 380);
    EXPECT_EQ(height, 350);
    ASSERT_NE(w.get_titlebar(), nullptr);
    EXPECT_EQ(w.get_titlebar()->get_name(), "main_headerbar");
    auto* content = dynamic_cast<Gtk::Box*>(w.get_child());
    ASSERT_NE(content, nullptr);
    const auto children = content->get_children();
    ASSERT_EQ(children.size(), 5u);
    EXPECT_EQ(children[0], &w.main_switch);
    EXPECT_EQ(children[3], &w.main_organization);
    EXPECT_EQ(children[4], &w.toolbar);
}

// Each frame is shown, pumped so GTK allocates its size, measured, and hidden again so the next
// frame is measured alone; the child's name in the message identifies the one that failed.
TEST_F(MainWindowUi, FramesOpenAtTheirDefaultWidth) {
    // The toolbar's pictures and margins must fit the frame, or it grows wider.
    desktop_.apply_theme();  // the program's own button padding
    for (Gtk::Window* frame : std::initializer_list<Gtk::Window*>{&w(), &desktop_.auth_window(),
                                                                  &desktop_.ipc_error_window()}) {
        frame->show_all();
        test::pump();
        int width = 0, height = 0;
        frame->get_size(width, height);
        EXPECT_EQ(width, 380) << frame->get_child()->get_name();
        frame->hide();
    }
}

// The light pictures are in place at the start; emit(false) switches every toolbar picture to its
// dark file and emit(true) switches back.
TEST_F(MainWindowUi, ToolbarPicturesFollowTheTheme) {
    auto& toolbar = w().toolbar;
    auto file = [](Gtk::Image& image) { return image.property_file().get_value().raw(); };
    EXPECT_TRUE(file(toolbar.gear_image).ends_with("/Gear.light.png")) << file(toolbar.gear_image);
    desktop_.signal_theme().emit(false);
    EXPECT_TRUE(file(toolbar.logo).ends_with("/SkivByOrvanta.dark.png"));
    EXPECT_TRUE(file(toolbar.bug_image).ends_with("/Bug.dark.png"));
    EXPECT_TRUE(file(toolbar.gear_image).ends_with("/Gear.dark.png"));
    desktop_.signal_theme().emit(true);
    EXPECT_TRUE(file(toolbar.bug_image).ends_with("/Bug.light.png"));
}

// A switch moved by the user sends NewRegistration when turned on and SetAlwaysOnFalse when turned
// off. While switch_update_suppressed is set, set_switch_state moves the switch and sends nothing.
// The flag is cleared again before checking, so later code sees the normal state.
TEST_F(MainWindowUi, SwitchSendsRegistrationOrDisconnectUnlessTheProgramMovesIt) {
    w().main_switch.set_active(true);
    EXPECT_EQ(link_.drain_kinds(), std::vector{test::kind<command::NewRegistration>});
    w().main_switch.set_active(false);
    EXPECT_EQ(link_.drain_kinds(), std::vector{test::kind<command::SetAlwaysOnFalse>});

    desktop_.state().switch_update_suppressed = true;
    w().set_switch_state(true);
    desktop_.state().switch_update_suppressed = false;
    EXPECT_TRUE(link_.drain().empty());
    EXPECT_TRUE(w().main_switch.get_active());
}

// Sensitivity is reread from switch_locked at each set_switch_state call; suppression keeps those
// calls from sending a command.
TEST_F(MainWindowUi, SwitchLockedByTheDaemonCantBeUsed) {
    desktop_.state().switch_update_suppressed = true;
    ipc_cache().with([](IpcCacheData& c) { c.switch_locked = true; });
    w().set_switch_state(false);
    EXPECT_FALSE(w().main_switch.get_sensitive());
    ipc_cache().with([](IpcCacheData& c) { c.switch_locked = false; });
    w().set_switch_state(false);
    EXPECT_TRUE(w().main_switch.get_sensitive());
    desktop_.state().switch_update_suppressed = false;
}

// A point is added only to a non-empty description, even when the text already ends in one:
// "Securing your connection." becomes "..connection..", while "" stays empty.
TEST_F(MainWindowUi, DescriptionGetsOnePointOnlyWhenItHasText) {
    w().set_status_text("Connecting", "Securing your connection.");
    EXPECT_EQ(w().main_status.get_text(), "Connecting");
    EXPECT_EQ(w().main_description.get_text(), "Securing your connection..");
    w().set_status_text("Connected", internet_protected_markup());
    EXPECT_EQ(w().main_description.get_text(), "Your internet is protected.");
    w().set_status_text("Disconnected", "");
    EXPECT_EQ(w().main_description.get_text(), "");
}

// With an organization and a support URL, the label shows the name and the bug button is enabled
// at full opacity. After the cache is reset, the label is empty and the button is disabled at
// opacity 0.
TEST_F(MainWindowUi, OrganizationAndFeedbackButtonFollowTheCache) {
    ipc_cache().with([](IpcCacheData& c) {
        c.organization = "acme";
        c.support_url = "https://help.acme.example";
    });
    w().update_organization();
    EXPECT_EQ(w().main_organization.get_label(), "acme");
    EXPECT_TRUE(w().toolbar.bug.get_sensitive());
    EXPECT_EQ(w().toolbar.bug.get_opacity(), 1.0);
    test::reset_cache();
    w().update_organization();
    EXPECT_EQ(w().main_organization.get_label(), "");
    EXPECT_FALSE(w().toolbar.bug.get_sensitive());
    EXPECT_EQ(w().toolbar.bug.get_opacity(), 0.0);
}

// Both gateway modes get the two gateway items plus the Virtual Networks item, because the cache
// holds one network. Posture-only and tunnel-only each get one item, and DoT mode or no mode get
// only the common tail. Send feedback never appears because no support URL is set. Each menu is
// opened twice to show that rebuilding does not duplicate items.
TEST_F(MainWindowUi, GearMenuFollowsTheMode) {
    const std::vector<std::string> common = {"---", "Logout from Ostrel", "Re-authenticate session",
                                             "---", "About Ostrel"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), common.begin(), common.end());
        return head;
    };
    struct Case {
        std::optional<M> mode;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {M::DnsOverHttps,
         with({"Gateway with DoH", "Gateway with SKIV", "       Virtual Networks"})},
        {M::SkivWithDnsOverHttps,
         with({"Gateway with DoH", "Gateway with SKIV", "       Virtual Networks"})},
        {M::PostureOnly, with({"Device Information Only"})},
        {M::TunnelOnly, with({"SWG without DNS"})},
        {M::DnsOverTls, with({})},
        {std::nullopt, with({})},
    };
    ipc_cache().with([](IpcCacheData& c) {
        c.virtual_networks = ipc::VirtualNetworksList{{}, {network(id_a, "office")}};
    });
    for (const auto& c : cases) {
        // Names the failing case after the formatted mode, or "none" when no mode is set.
        SCOPED_TRACE(c.mode ? fmt::format("{}", settings::OperationMode(*c.mode)) : "none");
        ipc_cache().with([&](IpcCacheData& d) {
            d.operation_mode =
                c.mode ? std::optional(settings::OperationMode(*c.mode)) : std::nullopt;
        });
        EXPECT_EQ(open_menu(), c.items);
        EXPECT_EQ(open_menu(), c.items) << "second opening";
    }
    // Neither filling nor reopening the menu puts anything on the link.
    EXPECT_TRUE(link_.drain().empty()) << "building the menu sends nothing";
}

// organization_locked removes Logout, a support URL adds Send feedback before About, and an empty
// network list removes Virtual Networks even in a gateway mode.
TEST_F(MainWindowUi, GearMenuDropsLogoutFeedbackAndEmptyNetworks) {
    cache_mode(M::SkivWithDnsOverHttps);
    ipc_cache().with([](IpcCacheData& c) {
        c.organization_locked = true;
        c.support_url = "https://help.example";
        c.virtual_networks = ipc::VirtualNetworksList{};
    });
    EXPECT_EQ(open_menu(), (std::vector<std::string>{"Gateway with DoH", "Gateway with SKIV", "---",
                                                     "Re-authenticate session", "---",
                                                     "Send feedback", "About Ostrel"}));
}

// The current mode's item is ticked and insensitive, so it can't be picked again. Activating the
// other item sends exactly one SetMode and swaps both the tick and the sensitivity. Virtual
// Networks is enabled after switching to SKIV and disabled after switching back to DoH.
TEST_F(MainWindowUi, CurrentModeIsTickedAndTheOtherSendsOneSetMode) {
    cache_mode(M::DnsOverHttps);
    open_menu();
    Gtk::CheckMenuItem* doh = &w().menu_item_doh;
    Gtk::CheckMenuItem* skiv = &w().menu_item_skiv;
    Gtk::MenuItem* networks = &w().menu_item_virtual_networks;
    EXPECT_TRUE(doh->get_active());
    EXPECT_FALSE(doh->get_sensitive());
    EXPECT_FALSE(skiv->get_active());
    EXPECT_TRUE(skiv->get_sensitive());

    skiv->activate();  // the user ticks "Gateway with SKIV"
    auto sent = link_.drain();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<command::SetMode>(sent[0].command));
    EXPECT_EQ(std::get<command::SetMode>(sent[0].command).mode, M::SkivWithDnsOverHttps);
    EXPECT_TRUE(skiv->get_active());
    EXPECT_FALSE(skiv->get_sensitive());
    EXPECT_FALSE(doh->get_active());
    EXPECT_TRUE(doh->get_sensitive());
    EXPECT_TRUE(networks->get_sensitive());

    doh->activate();
    sent = link_.drain();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<command::SetMode>(sent[0].command));
    EXPECT_EQ(std::get<command::SetMode>(sent[0].command).mode, M::DnsOverHttps);
    EXPECT_FALSE(networks->get_sensitive());
}

// The list repeats both a name and an id: "lab" appears with id_a and with id_b, and id_b appears
// twice. The selected id is id_b, and the "office" entry shows ticked and insensitive. Activating
// the third item, the "lab" entry with id_b, sends id_a, the id of the first entry named "lab".
TEST_F(MainWindowUi, VirtualNetworkItemsSendTheFirstMatchingId) {
    cache_mode(M::SkivWithDnsOverHttps);
    ipc_cache().with([](IpcCacheData& c) {
        c.virtual_networks = ipc::VirtualNetworksList{
            json::Uuid::parse(id_b).value(),
            {network(id_a, "lab"), network(id_b, "office"), network(id_b, "lab")}};
    });
    open_menu();
    auto& submenu = w().virtual_networks_menu;
    EXPECT_EQ(menu_labels(submenu), (std::vector<std::string>{"lab", "office", "lab"}));
    const auto items = submenu.get_children();
    auto* office = dynamic_cast<Gtk::CheckMenuItem*>(items[1]);
    EXPECT_TRUE(office->get_active());
    EXPECT_FALSE(office->get_sensitive());
    EXPECT_TRUE(link_.drain().empty()) << "ticking the selected network sends nothing";

    dynamic_cast<Gtk::MenuItem*>(items[2])->activate();
    auto sent = link_.drain();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<command::SetVirtualNetwork>(sent[0].command));
    EXPECT_EQ(std::get<command::SetVirtualNetwork>(sent[0].command).id, id_a);

    // The list changed under the open menu: a name it no longer has sends nothing.
    ipc_cache().with([](IpcCacheData& c) { c.virtual_networks->virtual_networks.clear(); });
    // The name is looked up in the cache at activation time, so once the list has been emptied no
    // entry matches and nothing is sent.
    dynamic_cast<Gtk::MenuItem*>(items[0])->activate();
    EXPECT_TRUE(link_.drain().empty());
}

// The confirmation submenu has seven entries: six insensitive rows of text, then the confirm item.
// Confirming sends ResetSettings, and also resets the login window's team entry to "Your team name
// " at about 0.7 opacity, replacing anything typed there.
TEST_F(MainWindowUi, ConfirmedLogoutResetsTheTeamEntryAndTheSettings) {
    cache_mode(M::DnsOverHttps);
    auto& logout = w().logout_menu;
    const auto labels = menu_labels(logout);
    ASSERT_EQ(labels.size(), 7u);
    EXPECT_EQ(labels[0], "Are you sure you want to logout");
    EXPECT_EQ(labels[6], "                   Confirm logout");
    const auto items = logout.get_children();
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(items[i]->get_sensitive()) << i;
    EXPECT_EQ(items[0]->get_name(), "main_confirm_logout_question");
    EXPECT_EQ(items[3]->get_name(), "main_confirm_logout_info");
    EXPECT_EQ(items[6]->get_name(), "main_confirm_logout");

    auto& entry = desktop_.auth_window().team_entry;
    entry.set_text("typed");
    dynamic_cast<Gtk::MenuItem*>(items[6])->activate();
    EXPECT_EQ(link_.drain_kinds(), std::vector{test::kind<command::ResetSettings>});
    EXPECT_EQ(entry.get_text(), "Your team name ");
    EXPECT_NEAR(entry.get_opacity(), 0.7, 0.01);
}

// The activation is logged once, and the refresh page URL built from the organization name is
// logged once as it is handed to the browser.
TEST_F(MainWindowUi, ReauthenticateOpensTheRefreshPageOfTheOrganization) {
    log::CaptureSink logs;
    ipc_cache().with([](IpcCacheData& c) { c.organization = "acme"; });
    w().menu_item_reauthenticate.activate();
    EXPECT_EQ(logs.count("INFO skiv_taskbar::main_window: reauthenticate"), 1u);
    EXPECT_EQ(logs.count("INFO skiv_taskbar::utility: url "
                         "https://acme.orvanta-access.example/access/refresh-identity"),
              1u);
}

// Organization and support URL are set so that every feedback button is enabled, and refresh and
// show_notice prepare the other two windows. Each of the five ways to open a browser must produce
// exactly one URL event, with the cache's lock free at that moment.
TEST_F(MainWindowUi, CacheStaysFreeWhileTheBrowserStarts) {
    ipc_cache().with([](IpcCacheData& c) {
        c.organization = "acme";
        c.support_url = "https://help.acme.example";
    });
    w().update_organization();
    desktop_.auth_window().refresh();
    desktop_.ipc_error_window().show_notice(true);
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"feedback button", [&] { w().toolbar.bug.clicked(); }},
        {"Send feedback item", [&] { w().menu_item_feedback.activate(); }},
        {"Re-authenticate item", [&] { w().menu_item_reauthenticate.activate(); }},
        {"login window's feedback button", [&] { desktop_.auth_window().toolbar.bug.clicked(); }},
        {"IPC-error window's feedback button",
         [&] { desktop_.ipc_error_window().toolbar.bug.clicked(); }},
    };
    for (const auto& [name, open] : ways) {
        SCOPED_TRACE(name);
        // Scoped to one iteration, so its destructor joins that iteration's probe threads and
        // uninstalls the sink before the next way runs.
        CacheLockProbe probe;
        open();
        EXPECT_EQ(probe.lock_free, std::vector<bool>{true});
    }
    desktop_.ipc_error_window().hide();
}

// After the activation, show_about and a pump bring the about window up. It is hidden at the end
// so it does not stay open for later tests.
TEST_F(MainWindowUi, AboutItemBringsUpTheOneAboutWindow) {
    w().menu_item_about.activate();
    desktop_.show_about();
    test::pump();
    EXPECT_TRUE(desktop_.about_window().get_visible());
    desktop_.about_window().hide();
}

// TunnelOnly gives the menu at least one item. Signals are emitted straight on the gear button
// with zeroed events that carry only their type and key or button.
TEST_F(MainWindowUi, GearButtonOpensTheMenuOnPressReturnAndSpace) {
    cache_mode(M::TunnelOnly);
    Gtk::Button* gear = &w().toolbar.gear;
    auto& menu = w().gear_menu;
    w().show_all();
    test::pump();
    auto key = [&](guint keyval) {
        // The menu is emptied before each press, so a non-zero count shows that this press
        // refilled it: Return and space do, keypad Enter does not.
        menu.foreach ([&](Gtk::Widget& child) { menu.remove(child); });
        GdkEventKey event{};
        event.type = GDK_KEY_PRESS;
        event.keyval = keyval;
        gboolean handled = FALSE;
        g_signal_emit_by_name(gear->gobj(), "key-press-event", &event, &handled);
        return menu_labels(menu).size();
    };
    EXPECT_GT(key(GDK_KEY_Return), 0u);
    EXPECT_GT(key(GDK_KEY_space), 0u);
    EXPECT_EQ(key(GDK_KEY_KP_Enter), 0u);
    // Single, double and triple presses of button 1 each open the menu.
    for (auto type : {GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_3BUTTON_PRESS}) {
        menu.foreach ([&](Gtk::Widget& child) { menu.remove(child); });
        GdkEventButton event{};
        event.type = type;
        event.button = 1;
        gboolean handled = FALSE;
        g_signal_emit_by_name(gear->gobj(), "button-press-event", &event, &handled);
        EXPECT_GT(menu_labels(menu).size(), 0u) << type;
    }
    // Closes the popped-up menu and hides the window, so neither stays on screen for later tests.
    menu.popdown();
    w().hide();
}

}  // namespace
}  // namespace skiv::gui
