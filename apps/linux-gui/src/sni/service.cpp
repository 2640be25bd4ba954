/*
 * Publishes a StatusNotifierItem with a dbusmenu menu on the session bus and keeps it registered
 * with the StatusNotifierWatcher. Service::run opens a private connection and hands it to Loop.
 * Loop owns a bus name, exports the item and menu objects and watches the watcher's name, then
 * polls the bus socket together with an eventfd. Other threads reach the loop only through refresh
 * and stop, which set atomic flags and write to the eventfd. The loop reads the model on its own
 * thread, answers calls, retries registration with a doubling delay and signals title and icon
 * changes.
 */
#include "sni/service.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "log_files/log.hpp"
#include "sni/dbus_handles.hpp"
#include "sni/message.hpp"

namespace skiv::gui::sni {

namespace {

constexpr const char* log_target = "skiv_taskbar::sni";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_iface = "org.kde.StatusNotifierItem";
// This is also the path the item's Menu property returns, which ties the item to its menu object.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_iface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Subscribes to NameOwnerChanged for the watcher's name only, so filter sees that owner appear or
// vanish.
constexpr const char* watcher_match =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde."
    "StatusNotifierWatcher'";
// The retry delay doubles after each failed registration, between these bounds. It runs 100, 200,
// 400, 800, 1600 and 3200 ms; the next doubling gives 6400, which is clamped to 5000 from then on.
constexpr std::chrono::milliseconds first_retry_delay{100};
constexpr std::chrono::milliseconds last_retry_delay{5000};
// The menu never changes shape, so its layout keeps one revision.
constexpr std::uint32_t menu_revision = 1;

// A process-wide counter, so two Service objects in one process never ask for the same bus name.
std::atomic<unsigned> item_counter{0};

// Both objects answer Introspect and Properties; each adds its own interface.
constexpr const char* common_xml =
    R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
  </interface>
)xml";

// Splices an object's own interface XML between the shared header and the closing node tag.
std::string introspection(const char* own_interface) {
    return std::string(common_xml) + own_interface + "</node>\n";
}

constexpr const char* item_xml = R"xml(  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
)xml";

constexpr const char* menu_xml = R"xml(  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
)xml";

// Writes the a(iiay) form, with each pixmap as width, height and its ARGB bytes. An empty vector
// gives an empty array, which the fixed pixmap properties below rely on.
void write_pixmaps(Writer& w, const std::vector<Pixmap>& pixmaps) {
    w.container(DBUS_TYPE_ARRAY, "(iiay)", [&](Writer& a) {
        for (const auto& p : pixmaps) {
            a.container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& s) {
                s.int32(p.width);
                s.int32(p.height);
                s.bytes(p.argb);
            });
        }
    });
}

// One row of a property table. answer_properties looks a row up by name for Get and walks every
// row for GetAll. In both cases it writes the value inside a variant of the row's signature.
struct Property {
    const char* name;
    const char* signature;
    void (*write)(Writer&, const ItemProperties&);
};

// The item's properties; everything but the model's values keeps the protocol's defaults.
const Property item_properties[] = {
    {"Category", "s", [](Writer& w, const ItemProperties& p) { w.string(p.category); }},
    {"Id", "s", [](Writer& w, const ItemProperties& p) { w.string(p.id); }},
    {"Title", "s", [](Writer& w, const ItemProperties& p) { w.string(p.title); }},
    {"Status", "s", [](Writer& w, const ItemProperties&) { w.string("Active"); }},
    {"WindowId", "i", [](Writer& w, const ItemProperties&) { w.int32(0); }},
    {"IconThemePath", "s", [](Writer& w, const ItemProperties&) { w.string(""); }},
    {"Menu", "o", [](Writer& w, const ItemProperties&) { w.object_path(menu_path); }},
    {"ItemIsMenu", "b", [](Writer& w, const ItemProperties&) { w.boolean(false); }},
    {"IconName", "s", [](Writer& w, const ItemProperties& p) { w.string(p.icon_name); }},
    {"IconPixmap", "a(iiay)",
     [](Writer& w, const ItemProperties& p) { write_pixmaps(w, p.icon_pixmap); }},
    {"OverlayIconName", "s", [](Writer& w, const ItemProperties&) { w.string(""); }},
    {"OverlayIconPixmap", "a(iiay)",
     [](Writer& w, const ItemProperties&) { write_pixmaps(w, {}); }},
    {"AttentionIconName", "s", [](Writer& w, const ItemProperties&) { w.string(""); }},
    {"AttentionIconPixmap", "a(iiay)",
     [](Writer& w, const ItemProperties&) { write_pixmaps(w, {}); }},
    {"AttentionMovieName", "s", [](Writer& w, const ItemProperties&) { w.string(""); }},
    {"ToolTip", "(sa(iiay)ss)",
     [](Writer& w, const ItemProperties&) {
         w.container(DBUS_TYPE_STRUCT, nullptr, [](Writer& s) {
             s.string("");
             write_pixmaps(s, {});
             s.string("");
             s.string("");
         });
     }},
};

// The menu object's own properties. It reports 3 as Version and an empty string array as
// IconThemePath.
const Property menu_properties[] = {
    {"Version", "u", [](Writer& w, const ItemProperties&) { w.uint32(3); }},
    {"TextDirection", "s", [](Writer& w, const ItemProperties&) { w.string("ltr"); }},
    {"Status", "s", [](Writer& w, const ItemProperties&) { w.string("normal"); }},
    {"IconThemePath", "as",
     [](Writer& w, const ItemProperties&) { w.container(DBUS_TYPE_ARRAY, "s", [](Writer&) {}); }},
};

// Reads until the container ends. It is given a child from recurse, so the caller's cursor has
// already moved past the array.
std::vector<std::string> read_strings(Reader r) {
    std::vector<std::string> out;
    while (!r.at_end()) out.push_back(r.string());
    return out;
}

std::vector<std::int32_t> read_ints(Reader r) {
    std::vector<std::int32_t> out;
    while (!r.at_end()) out.push_back(r.int32());
    return out;
}

// An empty name list stands for every property, so a host that passes [] gets them all.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Lives on the stack of Service::run for as long as the connection is used. Every libdbus callback
// gets `this` as its user data, so the destructor must remove them all before the object goes.
struct Service::Loop {
    Service& service;
    DBusConnection* conn;
    std::string name;
    // The pending RegisterStatusNotifierItem call. on_register_reply ignores any reply that is not
    // for this exact call.
    PendingCallPtr registration;
    // Assumed until the bus says otherwise; a missing watcher fails the first call.
    bool watcher_present = true;
    std::chrono::milliseconds retry_delay = first_retry_delay;
    // Set by schedule_retry. poll's timeout is derived from it, so the loop wakes when a retry is
    // due even if no message arrives.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    // What the host was last told, to announce only real changes.
    std::string title;
    std::string icon_name;
    std::vector<Pixmap> icon_pixmap;
    // Set by a menu click while its call is answered.
    bool clicked = false;

    Loop(Service& owner, DBusConnection* connection) : service(owner), conn(connection) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    // Cancels the pending registration and removes the filter and both object paths. No callback
    // can then reach this Loop after it is gone, while Service::run still holds the open
    // connection.
    ~Loop() {
        drop_registration();
        dbus_connection_remove_filter(conn, &Loop::filter, this);
        dbus_connection_unregister_object_path(conn, item_path);
        dbus_connection_unregister_object_path(conn, menu_path);
    }

    Result<Ok, std::string> run();

    std::size_t menu_size() const { return service.menu_.size(); }
    // Ids run from 0, the root, to menu_size(). With three entries, ids 0 to 3 are known, while -1
    // and 4 are not.
    bool menu_id_known(std::int32_t id) const {
        return id >= 0 && static_cast<std::size_t>(id) <= menu_size();
    }

    // Queues the message without asking for its serial. A null message, as from a failed
    // allocation, is dropped silently.
    void send(MessagePtr message) {
        if (message) dbus_connection_send(conn, message.get(), nullptr);
    }
    void reply_error(DBusMessage* call, const char* error, const std::string& text) {
        send(MessagePtr(dbus_message_new_error(call, error, text.c_str())));
    }

    // Registration with the watcher -------------------------------------------------------
    // A watcher may own its name a moment before it exports its object, so a refused
    // registration is tried again while the name has an owner, and afresh for every new owner.
    void register_with_watcher() {
        // Any earlier call is cancelled first, so a reply meant for an older watcher is never
        // taken as the current one.
        drop_registration();
        MessagePtr call(dbus_message_new_method_call(watcher_name, watcher_path, watcher_name,
                                                     "RegisterStatusNotifierItem"));
        if (!call) return;
        // Auto-start is off so the call never activates a watcher service. Without an owner the
        // call simply fails.
        dbus_message_set_auto_start(call.get(), FALSE);
        Writer(call.get()).string(name);
        DBusPendingCall* raw = nullptr;
        // A failed send, or no pending call handed back, is treated like a refused registration
        // and retried later.
        if (!dbus_connection_send_with_reply(conn, call.get(), &raw, DBUS_TIMEOUT_USE_DEFAULT) ||
            raw == nullptr)
            return schedule_retry();
        registration.reset(raw);
        // on_register_reply receives this Loop as data and checks the call against `registration`
        // before acting.
        dbus_pending_call_set_notify(raw, &Loop::on_register_reply, this, nullptr);
    }

    // Only the latest registration counts: an older one was meant for a watcher that is gone.
    void drop_registration() {
        // Clearing retry_at as well keeps a planned retry from firing after the watcher has gone
        // or a newer registration has started.
        retry_at.reset();
        if (registration) dbus_pending_call_cancel(registration.get());
        registration.reset();
    }

    void watcher_owner_changed(bool owned) {
        watcher_present = owned;
        // A new owner starts over at the shortest delay rather than where the previous owner's
        // retries left off.
        retry_delay = first_retry_delay;
        if (owned) {
            register_with_watcher();
        } else {
            drop_registration();
        }
    }

    // Does nothing once the watcher is known to be absent, since the next owner change registers
    // afresh. Example: called while the delay is 1600 ms, it sets retry_at to now plus 1600 ms and
    // the next delay to 3200.
    void schedule_retry() {
        if (!watcher_present) return;
        retry_at = std::chrono::steady_clock::now() + retry_delay;
        retry_delay = std::min(retry_delay * 2, last_retry_delay);
    }

    // Milliseconds until the next retry is due, rounded up; -1 when none is planned.
    int retry_timeout_ms() const {
        // Returning -1 makes poll block until the bus or the eventfd wakes it.
        if (!retry_at) return -1;
        const auto left = *retry_at - std::chrono::steady_clock::now();
        // A due or overdue retry gives 0, so poll returns at once. Time left is rounded up, so 2.3
        // ms gives 3 rather than 2, and poll does not wake just short of the deadline and spin.
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    void retry_if_due() {
        if (retry_at && std::chrono::steady_clock::now() >= *retry_at) register_with_watcher();
    }

    static void on_register_reply(DBusPendingCall* call, void* data) {
        auto* self = static_cast<Loop*>(data);
        // The reply is stolen before the identity check, so even a stale call's reply is released
        // by MessagePtr.
        MessagePtr reply(dbus_pending_call_steal_reply(call));
        if (call != self->registration.get()) return;
        self->registration.reset();
        // No reply at all counts as a failure and is retried.
        if (!reply) return self->schedule_retry();
        if (dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_ERROR) {
            // Success resets the backoff, so a later failure or a new owner starts again from 100
            // ms.
            self->retry_delay = first_retry_delay;
            skiv::log::debug(log_target, "Registered with the StatusNotifierWatcher",
                             skiv::log::kv("name", self->name));
            return;
        }
        Error err;
        dbus_set_error_from_message(err.get(), reply.get());
        skiv::log::debug(log_target, "Not registered with a StatusNotifierWatcher",
                         skiv::log::kv("error", err.text()));
        // No owner: the next owner change registers afresh.
        if (err.has_name(DBUS_ERROR_SERVICE_UNKNOWN) || err.has_name(DBUS_ERROR_NAME_HAS_NO_OWNER))
            self->watcher_present = false;
        // For the two no-owner errors, watcher_present is now false, so this plans nothing. Any
        // other error, such as a watcher that owns its name but has not yet exported its object,
        // is retried with backoff.
        self->schedule_retry();
    }

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
        auto* self = static_cast<Loop*>(data);
        if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
            const char* owned = nullptr;
            const char* old_owner = nullptr;
            const char* new_owner = nullptr;
            // With a null error, a malformed signal is simply ignored. The name is checked again
            // because the filter sees every message on the connection, not only the ones the match
            // rule added.
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &owned, DBUS_TYPE_STRING,
                                      &old_owner, DBUS_TYPE_STRING, &new_owner,
                                      DBUS_TYPE_INVALID) &&
                std::string_view(owned) == watcher_name) {
                // An empty new owner means the name was released. Any other value is a new owner
                // to register with.
                self->watcher_owner_changed(*new_owner != '\0');
            }
        }
        // Always NOT_YET_HANDLED, so the message still goes on to libdbus's other handlers.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // Change announcements ------------------------------------------------------------------
    void announce_changes() {
        // Compares the model against the copies kept in title, icon_name and icon_pixmap, so a
        // refresh that changed nothing sends no signal. A change of the icon's name and a change
        // of its pixmap both send the single NewIcon signal.
        ItemProperties now = service.model_.properties();
        if (now.title != title) {
            title = std::move(now.title);
            emit("NewTitle");
        }
        if (now.icon_name != icon_name || now.icon_pixmap != icon_pixmap) {
            icon_name = std::move(now.icon_name);
            icon_pixmap = std::move(now.icon_pixmap);
            emit("NewIcon");
        }
    }

    // Signals go out from the item path with no arguments.
    void emit(const char* signal) {
        send(MessagePtr(dbus_message_new_signal(item_path, item_iface, signal)));
    }

    // Properties ------------------------------------------------------------------------------
    void answer_properties(DBusMessage* call, const char* iface, std::span<const Property> table) {
        // Used only for the error text. The member is matched again together with the signature
        // below, so a Get with wrong argument types ends at the InvalidArgs reply.
        const char* member = dbus_message_get_member(call);
        Reader args(call);
        if (dbus_message_has_member(call, "Get") && dbus_message_has_signature(call, "ss")) {
            const std::string asked_iface = args.string();
            const std::string prop = args.string();
            // For Get the interface must match exactly. GetAll also accepts an empty interface
            // name.
            if (asked_iface != iface)
                return reply_error(call, DBUS_ERROR_UNKNOWN_INTERFACE,
                                   "No such interface " + asked_iface);
            const auto it = std::find_if(table.begin(), table.end(),
                                         [&](const Property& p) { return prop == p.name; });
            if (it == table.end())
                return reply_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property " + prop);
            const ItemProperties values = service.model_.properties();
            MessagePtr reply(dbus_message_new_method_return(call));
            Writer(reply.get()).variant(it->signature, [&](Writer& v) { it->write(v, values); });
            return send(std::move(reply));
        }
        if (dbus_message_has_member(call, "GetAll") && dbus_message_has_signature(call, "s")) {
            const std::string asked_iface = args.string();
            if (!asked_iface.empty() && asked_iface != iface)
                return reply_error(call, DBUS_ERROR_UNKNOWN_INTERFACE,
                                   "No such interface " + asked_iface);
            // The model is read once per reply, so every value in a GetAll comes from the same
            // snapshot.
            const ItemProperties values = service.model_.properties();
            MessagePtr reply(dbus_message_new_method_return(call));
            Writer(reply.get()).container(DBUS_TYPE_ARRAY, "{sv}", [&](Writer& dict) {
                for (const auto& p : table)
                    dict.dict_entry(p.name, p.signature, [&](Writer& v) { p.write(v, values); });
            });
            return send(std::move(reply));
        }
        // Set is refused whatever its arguments, since every property in both tables is read-only.
        if (dbus_message_has_member(call, "Set"))
            return reply_error(call, DBUS_ERROR_PROPERTY_READ_ONLY, "Properties are read-only");
        reply_error(call, DBUS_ERROR_INVALID_ARGS,
                    fmt::format("Bad call of {}", member ? member : ""));
    }

    // The item ------------------------------------------------------------------------------
    DBusHandlerResult on_item(DBusMessage* call) {
        // Only method calls arrive here, because item_message filters out other message types.
        // Anything not matched below returns NOT_YET_HANDLED and is left to libdbus.
        if (dbus_message_is_method_call(call, DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
            reply_string(call, introspection(item_xml));
        } else if (dbus_message_has_interface(call, DBUS_INTERFACE_PROPERTIES)) {
            answer_properties(call, item_iface, item_properties);
        } else if (dbus_message_is_method_call(call, item_iface, "Activate") ||
                   dbus_message_is_method_call(call, item_iface, "SecondaryActivate") ||
                   dbus_message_is_method_call(call, item_iface, "ContextMenu") ||
                   dbus_message_is_method_call(call, item_iface, "Scroll")) {
            // Activation, context menu and scroll calls get an empty return, so a caller waiting
            // for a reply still gets one.
            send(MessagePtr(dbus_message_new_method_return(call)));  // nothing to do
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    void reply_string(DBusMessage* call, const std::string& text) {
        MessagePtr reply(dbus_message_new_method_return(call));
        Writer(reply.get()).string(text);
        send(std::move(reply));
    }

    // The menu: item 0 is the root, items 1..n the entries ---------------------------------------
    struct MenuProperty {
        const char* name;
        std::variant<std::string, bool> value;
    };

    // The root, id 0, only says that its children form a submenu. An entry's label comes from
    // menu_ at id - 1, so id 1 reads menu_[0]. Callers check the id with menu_id_known first.
    std::vector<MenuProperty> menu_item_properties(std::int32_t id) const {
        if (id == 0) return {{"children-display", std::string("submenu")}};
        return {{"label", service.menu_[static_cast<std::size_t>(id) - 1]},
                {"enabled", true},
                {"visible", true}};
    }

    // Each value goes into a variant of its own type, s or b, as the a{sv} dictionaries require.
    static void write_value(Writer& w, const MenuProperty& p) {
        if (const auto* text = std::get_if<std::string>(&p.value)) {
            w.variant("s", [&](Writer& v) { v.string(*text); });
        } else {
            w.variant("b", [&](Writer& v) { v.boolean(std::get<bool>(p.value)); });
        }
    }

    void write_menu_properties(Writer& w, std::int32_t id,
                               const std::vector<std::string>& names) const {
        w.container(DBUS_TYPE_ARRAY, "{sv}", [&](Writer& dict) {
            for (const auto& p : menu_item_properties(id)) {
                // Filters by the requested names. For example, names ["label"] gives an entry only
                // its label, while an empty list gives label, enabled and visible.
                if (!wanted(names, p.name)) continue;
                dict.container(DBUS_TYPE_DICT_ENTRY, nullptr, [&](Writer& e) {
                    e.string(p.name);
                    write_value(e, p);
                });
            }
        });
    }

    void write_menu_node(Writer& w, std::int32_t id, std::int32_t depth,
                         const std::vector<std::string>& names) {
        w.container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& node) {
            node.int32(id);
            write_menu_properties(node, id, names);
            node.container(DBUS_TYPE_ARRAY, "v", [&](Writer& children) {
                // Only the root has children, and depth 0 asks for none. With depth 0 the root
                // comes back alone; any other depth, including -1, lists every entry. Entries
                // always get an empty child array.
                if (id != 0 || depth == 0) return;
                for (std::size_t i = 1; i <= menu_size(); ++i) {
                    children.variant("(ia{sv}av)", [&](Writer& v) {
                        write_menu_node(v, static_cast<std::int32_t>(i), depth - 1, names);
                    });
                }
            });
        });
    }

    // Runs one menu event; false when the id names no item.
    bool menu_event(std::int32_t id, std::string_view event) {
        // Only a "clicked" event on a real entry reaches the model, with index id - 1. Other
        // events, and any event on the root, are accepted and ignored.
        if (!menu_id_known(id)) return false;
        if (id != 0 && event == "clicked") {
            service.model_.menu_activated(static_cast<std::size_t>(id) - 1);
            // Makes on_menu announce changes once this call's reply has been sent.
            clicked = true;
        }
        return true;
    }

    void answer_menu(DBusMessage* call) {
        auto is = [&](const char* member, const char* signature) {
            return dbus_message_has_member(call, member) &&
                   dbus_message_has_signature(call, signature);
        };
        Reader args(call);
        // The reply is built up front. On an error path it is dropped unsent and an error reply
        // goes out instead.
        MessagePtr reply(dbus_message_new_method_return(call));
        Writer out(reply.get());
        // Member and signature are matched together, so a known method with wrong argument types
        // falls through to the UnknownMethod reply at the end.
        if (is("GetLayout", "iias")) {
            const std::int32_t parent = args.int32();
            const std::int32_t depth = args.int32();
            const auto names = read_strings(args.recurse());
            if (!menu_id_known(parent))
                return reply_error(call, DBUS_ERROR_INVALID_ARGS,
                                   fmt::format("Unknown menu item {}", parent));
            out.uint32(menu_revision);
            write_menu_node(out, parent, depth, names);
        } else if (is("GetGroupProperties", "aias")) {
            auto ids = read_ints(args.recurse());
            const auto names = read_strings(args.recurse());
            // An empty id list stands for every item, 0 through menu_size().
            if (ids.empty())
                for (std::size_t i = 0; i <= menu_size(); ++i)
                    ids.push_back(static_cast<std::int32_t>(i));
            out.container(DBUS_TYPE_ARRAY, "(ia{sv})", [&](Writer& a) {
                for (const auto id : ids) {
                    // Unknown ids are skipped rather than failing the whole call.
                    if (!menu_id_known(id)) continue;
                    a.container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& s) {
                        s.int32(id);
                        write_menu_properties(s, id, names);
                    });
                }
            });
        } else if (is("GetProperty", "is")) {
            const std::int32_t id = args.int32();
            const std::string prop = args.string();
            if (!menu_id_known(id))
                return reply_error(call, DBUS_ERROR_INVALID_ARGS,
                                   fmt::format("Unknown menu item {}", id));
            const auto props = menu_item_properties(id);
            const auto it = std::find_if(props.begin(), props.end(),
                                         [&](const MenuProperty& p) { return prop == p.name; });
            if (it == props.end())
                return reply_error(call, DBUS_ERROR_INVALID_ARGS, "Unknown property " + prop);
            write_value(out, *it);
        } else if (is("Event", "isvu")) {
            const std::int32_t id = args.int32();
            const std::string event = args.string();
            if (!menu_event(id, event))
                return reply_error(call, DBUS_ERROR_INVALID_ARGS,
                                   fmt::format("Unknown menu item {}", id));
        } else if (is("EventGroup", "a(isvu)")) {
            std::vector<std::int32_t> errors;
            std::size_t count = 0;
            // Each pass enters one (isvu) struct and counts it. The event's data and timestamp are
            // left unread; recurse has already moved `events` past the whole struct.
            for (Reader events = args.recurse(); !events.at_end(); ++count) {
                Reader e = events.recurse();
                const std::int32_t id = e.int32();
                if (!menu_event(id, e.string())) errors.push_back(id);
            }
            // The call fails only when every event failed. With three entries, ids [1, 9] reply
            // with the array [9], while [9] alone gets InvalidArgs, and an empty group replies
            // with an empty array.
            if (count > 0 && errors.size() == count)
                return reply_error(call, DBUS_ERROR_INVALID_ARGS, "No menu item known");
            out.container(DBUS_TYPE_ARRAY, "i", [&](Writer& a) {
                for (const auto id : errors) a.int32(id);
            });
        } else if (is("AboutToShow", "i")) {
            if (!menu_id_known(args.int32()))
                return reply_error(call, DBUS_ERROR_INVALID_ARGS, "Unknown menu item");
            // needUpdate is always false, since the layout never changes.
            out.boolean(false);
        } else if (is("AboutToShowGroup", "ai")) {
            const auto ids = read_ints(args.recurse());
            // The first array, updatesNeeded, is always empty. The second lists the ids that are
            // not known.
            out.container(DBUS_TYPE_ARRAY, "i", [](Writer&) {});
            out.container(DBUS_TYPE_ARRAY, "i", [&](Writer& a) {
                for (const auto id : ids)
                    if (!menu_id_known(id)) a.int32(id);
            });
        } else {
            return reply_error(
                call, DBUS_ERROR_UNKNOWN_METHOD,
                fmt::format("No method {} with signature {}", dbus_message_get_member(call),
                            dbus_message_get_signature(call)));
        }
        send(std::move(reply));
    }

    DBusHandlerResult on_menu(DBusMessage* call) {
        if (dbus_message_is_method_call(call, DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
            reply_string(call, introspection(menu_xml));
        } else if (dbus_message_has_interface(call, DBUS_INTERFACE_PROPERTIES)) {
            answer_properties(call, menu_iface, menu_properties);
        } else if (dbus_message_has_interface(call, menu_iface)) {
            answer_menu(call);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        // A click is the one call that can change the item; the others only read it.
        if (std::exchange(clicked, false)) announce_changes();
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    // Signals and replies addressed to the path are passed on, so only method calls reach on_item.
    static DBusHandlerResult item_message(DBusConnection*, DBusMessage* m, void* data) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        return static_cast<Loop*>(data)->on_item(m);
    }
    static DBusHandlerResult menu_message(DBusConnection*, DBusMessage* m, void* data) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        return static_cast<Loop*>(data)->on_menu(m);
    }
};

Result<Ok, std::string> Service::Loop::run() {
    Error err;
    // Made from the pid and the per-process counter, e.g. org.kde.StatusNotifierItem-4242-1 for
    // the first service in pid 4242. DO_NOT_QUEUE makes a taken name fail at once instead of
    // waiting in line.
    name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++item_counter);
    const int owned =
        dbus_bus_request_name(conn, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, err.get());
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        return Err(fmt::format("cannot own the bus name {}: {}", name,
                               err.is_set() ? err.text() : "taken"));

    // The static tables outlive any Loop. Only the user data, `this`, differs from one Loop to the
    // next.
    static const DBusObjectPathVTable item_vtable{
        nullptr, &Loop::item_message, nullptr, nullptr, nullptr, nullptr};
    static const DBusObjectPathVTable menu_vtable{
        nullptr, &Loop::menu_message, nullptr, nullptr, nullptr, nullptr};
    if (!dbus_connection_try_register_object_path(conn, item_path, &item_vtable, this, err.get()) ||
        !dbus_connection_try_register_object_path(conn, menu_path, &menu_vtable, this, err.get()))
        return Err("cannot export the item: " + err.text());
    if (!dbus_connection_add_filter(conn, &Loop::filter, this, nullptr))
        return Err(std::string("out of memory"));
    // The error is checked right after the call. Given an error, dbus_bus_add_match waits for the
    // bus's reply, so failure is known here.
    dbus_bus_add_match(conn, watcher_match, err.get());
    if (err.is_set()) return Err("cannot watch for a StatusNotifierWatcher: " + err.text());

    // Seeds the last-announced values, so the first refresh signals only real changes.
    ItemProperties first = service.model_.properties();
    title = std::move(first.title);
    icon_name = std::move(first.icon_name);
    icon_pixmap = std::move(first.icon_pixmap);
    {
        // Published under the mutex for bus_name() callers on other threads; Service::run clears
        // it once this returns.
        std::lock_guard lock(service.name_mutex_);
        service.bus_name_ = name;
    }
    // Sent only after the objects, the filter and the match are in place, so a later owner change
    // is always seen.
    register_with_watcher();

    const int bus_fd = [&] {
        int fd = -1;
        dbus_connection_get_unix_fd(conn, &fd);
        return fd;
    }();
    // Without a socket there is nothing to poll.
    if (bus_fd < 0) return Err(std::string("the session bus connection has no socket"));

    for (;;) {
        // Everything already read is dispatched before any flag is checked, so the handlers, the
        // filter and the reply callback all run here, on this thread.
        while (dbus_connection_dispatch(conn) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        // Checked before refresh, so a stop wins over a pending refresh.
        if (service.stop_wanted_.load()) return Ok{};
        if (service.refresh_wanted_.exchange(false)) announce_changes();
        if (!dbus_connection_get_is_connected(conn))
            return Err(std::string("the session bus connection was lost"));
        retry_if_due();

        // POLLOUT is asked for only while output is queued. Asking for it on a writable socket
        // with nothing to send would make poll return at once, again and again.
        short bus_events = POLLIN;
        if (dbus_connection_has_messages_to_send(conn)) bus_events |= POLLOUT;
        pollfd fds[2] = {{bus_fd, bus_events, 0}, {service.wake_fd_, POLLIN, 0}};
        // The timeout comes from the retry deadline, and is -1 when no retry is planned. The
        // eventfd wakes poll for refresh and stop.
        if (::poll(fds, 2, retry_timeout_ms()) < 0) {
            if (errno == EINTR) continue;
            return Err(fmt::format("poll failed: {}", std::strerror(errno)));
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter, so any number of wake() calls since the last
            // poll collapse into this one read.
            [[maybe_unused]] const auto n = ::read(service.wake_fd_, &count, sizeof count);
        }
        // A timeout of 0 reads and writes only what the socket allows without blocking. On
        // failure, the messages already read are dispatched before the loss is reported.
        if (fds[0].revents != 0 && !dbus_connection_read_write(conn, 0)) {
            while (dbus_connection_dispatch(conn) == DBUS_DISPATCH_DATA_REMAINS) {
            }
            return Err(std::string("the session bus connection was lost"));
        }
    }
}

namespace {
// libdbus reads the session bus address once per process; reading it here lets each service
// follow the environment it starts in.
DBusConnection* open_session_bus(Error& err) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Unset or empty falls back to libdbus's own lookup of the session bus.
    if (address == nullptr || *address == '\0')
        return dbus_bus_get_private(DBUS_BUS_SESSION, err.get());
    DBusConnection* conn = dbus_connection_open_private(address, err.get());
    if (conn == nullptr) return nullptr;
    // A connection opened by address must still register with the bus. On failure the wrapper
    // closes and unrefs it.
    if (!dbus_bus_register(conn, err.get())) {
        PrivateConnectionPtr drop(conn);
        return nullptr;
    }
    return conn;
}
}  // namespace

// A failed eventfd leaves wake_fd_ negative, and run then fails at once.
Service::Service(ItemModel& model, std::vector<std::string> menu)
    : model_(model), menu_(std::move(menu)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Service::~Service() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

Result<Ok, std::string> Service::run() {
    if (wake_fd_ < 0) return Err(fmt::format("eventfd failed: {}", std::strerror(errno)));
    Error err;
    // Declared before loop, so the connection is closed only after Loop's destructor has removed
    // its callbacks.
    PrivateConnectionPtr conn(open_session_bus(err));
    if (!conn) return Err("cannot connect to the session bus: " + err.text());
    // A lost bus must end this service, never the process.
    dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
    Loop loop(*this, conn.get());
    auto result = loop.run();
    // bus_name() returns an empty string again once the loop has ended, whatever the result.
    std::lock_guard lock(name_mutex_);
    bus_name_.clear();
    return result;
}

void Service::refresh() {
    // The flag is set before the wake. The loop checks its flags after poll returns, so the
    // request cannot be missed.
    refresh_wanted_.store(true);
    wake();
}

void Service::stop() {
    stop_wanted_.store(true);
    wake();
}

void Service::wake() {
    const std::uint64_t one = 1;
    // A failed write is ignored.
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

// Empty before run has taken its name and again after run returns.
std::string Service::bus_name() const {
    std::lock_guard lock(name_mutex_);
    return bus_name_;
}

}  // namespace skiv::gui::sni
