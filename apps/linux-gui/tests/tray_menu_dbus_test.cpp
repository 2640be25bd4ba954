// The tray's menu as a host sees it: layout, properties, events one by one and in groups,
// introspection, and the requests that name no item.

#include <gtest/gtest.h>

#include "tray_test_bus.hpp"

namespace skiv::gui {
namespace {

using namespace tray_test;

// Exercises the com.canonical.dbusmenu object at /MenuBar of the fixture's item through raw bus
// calls. The tests cover GetLayout with depth and property filters, GetGroupProperties and
// GetProperty, Event and EventGroup clicks, AboutToShow, the Version property, introspection of
// both objects, and the error names for unknown ids, unknown properties and writes. Each click on
// item 1 arrives as one byte of value 1 in received_, so expect_bytes counts activations and also
// checks that none come late.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_iface = "com.canonical.dbusmenu";

class TrayMenuTest : public TrayFixture {
  protected:
    // A non-null error receives the D-Bus error name, which the tests compare.
    Variant menu_call(const char* method, GVariant* params, std::string* error = nullptr) {
        return client_->call(name_, menu_path, menu_iface, method, params, error);
    }

    // Waits for `n` bytes in all, then a little longer to see that no more come.
    void expect_bytes(std::size_t n) {
        // With n = 0 this wait holds at once, leaving only the 50ms check for stray bytes.
        EXPECT_TRUE(client_->pump_until([&] { return received_.size() >= n; }));
        client_->pump_until([] { return false; }, 50ms);
        // Equality catches both too few and too many activations; every activation byte is 1.
        EXPECT_EQ(received_, std::vector<std::uint8_t>(n, 1));
    }
};

TEST_F(TrayMenuTest, LayoutHoldsTheOneStandardItem) {
    // Parent 0 is the root, depth -1 asks for every level, and the property list is empty; the
    // reply shown below still carries label, enabled and visible.
    auto reply =
        menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(reply);
    guint32 revision = 0;
    GVariant* root = nullptr;
    // "@" gives a new reference, handed to root_owner on the next line.
    g_variant_get(reply.get(), "(u@(ia{sv}av))", &revision, &root);
    Variant root_owner(root);
    gint32 root_id = -1;
    GVariant* root_props = nullptr;
    GVariant* children = nullptr;
    // Each extracted reference is handed to a Variant holder on the following lines.
    g_variant_get(root, "(i@a{sv}@av)", &root_id, &root_props, &children);
    Variant props_owner(root_props);
    Variant children_owner(children);
    EXPECT_EQ(root_id, 0);
    const gchar* display = nullptr;
    // "&s" borrows the string from root_props, valid while props_owner lives.
    EXPECT_TRUE(g_variant_lookup(root_props, "children-display", "&s", &display));
    EXPECT_STREQ(display, "submenu");
    ASSERT_EQ(g_variant_n_children(children), 1u);

    // Children travel as variants (av), so each is unwrapped before it is read.
    Variant child(g_variant_get_variant(g_variant_get_child_value(children, 0)));
    gint32 id = -1;
    GVariant* item_props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child.get(), "(i@a{sv}@av)", &id, &item_props, &grandchildren);
    Variant item_owner(item_props);
    Variant grand_owner(grandchildren);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
    const gchar* label = nullptr;
    gboolean enabled = FALSE;
    gboolean visible = FALSE;
    EXPECT_TRUE(g_variant_lookup(item_props, "label", "&s", &label));
    EXPECT_STREQ(label, "Orvanta Ostrel");
    EXPECT_TRUE(g_variant_lookup(item_props, "enabled", "b", &enabled) && enabled);
    EXPECT_TRUE(g_variant_lookup(item_props, "visible", "b", &visible) && visible);
    // The item carries no icon or toggle keys.
    EXPECT_FALSE(g_variant_lookup(item_props, "icon-name", "s", nullptr));
    EXPECT_FALSE(g_variant_lookup(item_props, "toggle-type", "s", nullptr));
}

TEST_F(TrayMenuTest, LayoutDepthAndPropertyFilter) {
    const gchar* only_label[] = {"label", nullptr};
    // Depth 0 returns the root without children; "^as" takes the null-terminated C array.
    auto shallow = menu_call("GetLayout", g_variant_new("(ii^as)", 0, 0, only_label));
    ASSERT_TRUE(shallow);
    Variant layout(g_variant_get_child_value(shallow.get(), 1));
    Variant children(g_variant_get_child_value(layout.get(), 2));
    EXPECT_EQ(g_variant_n_children(children.get()), 0u);

    // Starting from item 1 with only "label" requested, the item's property map holds one entry.
    auto item = menu_call("GetLayout", g_variant_new("(ii^as)", 1, -1, only_label));
    ASSERT_TRUE(item);
    Variant item_layout(g_variant_get_child_value(item.get(), 1));
    Variant props(g_variant_get_child_value(item_layout.get(), 1));
    EXPECT_EQ(g_variant_n_children(props.get()), 1u);
}

TEST_F(TrayMenuTest, GroupPropertiesAndSingleProperty) {
    // Id 7 names no item.
    const gint32 ids[] = {1, 7};
    auto group = menu_call(
        "GetGroupProperties",
        g_variant_new("(@ai@as)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)),
                      g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(group);
    Variant list(g_variant_get_child_value(group.get(), 0));
    ASSERT_EQ(g_variant_n_children(list.get()), 1u);  // the unknown id is left out
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(list.get(), 0, "(i@a{sv})", &id, &props);
    Variant props_owner(props);
    EXPECT_EQ(id, 1);
    const gchar* label = nullptr;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_STREQ(label, "Orvanta Ostrel");

    // GetProperty wraps the value in a variant, unwrapped below.
    auto single = menu_call("GetProperty", g_variant_new("(is)", 1, "label"));
    ASSERT_TRUE(single);
    Variant value(g_variant_get_variant(g_variant_get_child_value(single.get(), 0)));
    EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), "Orvanta Ostrel");
}

TEST_F(TrayMenuTest, ClickThroughEventSendsOneByte) {
    // The event data is a string here rather than an int32; a click counts either way.
    EXPECT_TRUE(
        menu_call("Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_string(""), 0u)));
    expect_bytes(1);
    EXPECT_EQ(log_.count("INFO skiv_taskbar::taskbar_icon: menu clicked"), 1u);
}

TEST_F(TrayMenuTest, ClickThroughEventGroupSendsOneByte) {
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
    // EventGroup answers with the ids it did not know, none here.
    auto reply = menu_call("EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_TRUE(reply);
    Variant errors(g_variant_get_child_value(reply.get(), 0));
    EXPECT_EQ(g_variant_n_children(errors.get()), 0u);
    expect_bytes(1);
}

TEST_F(TrayMenuTest, TwoQuickClicksSendTwoBytes) {
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
    // Two clicks in one group give two activations, not one.
    EXPECT_TRUE(menu_call("EventGroup", g_variant_new("(a(isvu))", &events)));
    expect_bytes(2);
}

TEST_F(TrayMenuTest, OtherEventsAndUnknownItemsActivateNothing) {
    // "opened" on item 1 and "clicked" on the root 0 both succeed without activating anything.
    EXPECT_TRUE(
        menu_call("Event", g_variant_new("(isvu)", 1, "opened", g_variant_new_int32(0), 0u)));
    EXPECT_TRUE(
        menu_call("Event", g_variant_new("(isvu)", 0, "clicked", g_variant_new_int32(0), 0u)));

    std::string error;
    // An unknown id alone fails the call.
    EXPECT_FALSE(menu_call(
        "Event", g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u), &error));
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");

    // A group reports its unknown ids, and fails only when every event names one.
    GVariantBuilder mixed;
    g_variant_builder_init(&mixed, G_VARIANT_TYPE("a(isvu)"));
    // Id 5 is unknown and is reported; "hovered" on item 1 is known but activates nothing.
    g_variant_builder_add(&mixed, "(isvu)", 5, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&mixed, "(isvu)", 1, "hovered", g_variant_new_int32(0), 0u);
    auto reply = menu_call("EventGroup", g_variant_new("(a(isvu))", &mixed));
    ASSERT_TRUE(reply);
    gsize n = 0;
    Variant ids(g_variant_get_child_value(reply.get(), 0));
    const auto* unknown =
        static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &n, sizeof(gint32)));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(unknown[0], 5);

    GVariantBuilder bad;
    g_variant_builder_init(&bad, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&bad, "(isvu)", 5, "clicked", g_variant_new_int32(0), 0u);
    error.clear();
    // When every event names an unknown id, the group fails as a whole.
    EXPECT_FALSE(menu_call("EventGroup", g_variant_new("(a(isvu))", &bad), &error));
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");

    // None of the calls above produced a byte.
    expect_bytes(0);
}

TEST_F(TrayMenuTest, AboutToShowNeedsNoUpdate) {
    auto one = menu_call("AboutToShow", g_variant_new("(i)", 0));
    ASSERT_TRUE(one);
    gboolean need = TRUE;
    g_variant_get(one.get(), "(b)", &need);
    // The menu never asks for a refresh before it is shown.
    EXPECT_FALSE(need);

    // Id 3 names no item and lands in the error list; 0 and 1 need no update.
    const gint32 ids[] = {0, 1, 3};
    auto group = menu_call(
        "AboutToShowGroup",
        g_variant_new("(@ai)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32))));
    ASSERT_TRUE(group);
    Variant updates(g_variant_get_child_value(group.get(), 0));
    Variant errors(g_variant_get_child_value(group.get(), 1));
    EXPECT_EQ(g_variant_n_children(updates.get()), 0u);
    ASSERT_EQ(g_variant_n_children(errors.get()), 1u);
}

TEST_F(TrayMenuTest, MenuPropertiesAndIntrospection) {
    auto props = client_->get_all(name_, menu_path, menu_iface);
    ASSERT_TRUE(props.count("Version"));
    // The menu reports protocol version 3.
    EXPECT_EQ(g_variant_get_uint32(props.at("Version").get()), 3u);

    for (const char* path : {menu_path, "/StatusNotifierItem"}) {
        auto xml = client_->call(name_, path, "org.freedesktop.DBus.Introspectable", "Introspect",
                                 nullptr);
        ASSERT_TRUE(xml);
        const gchar* text = nullptr;
        g_variant_get(xml.get(), "(&s)", &text);
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, &error);
        ASSERT_NE(node, nullptr) << error->message;
        // Comparing path with menu_path by pointer works because the loop's first element is that
        // same pointer.
        EXPECT_NE(g_dbus_node_info_lookup_interface(
                      node, path == menu_path ? menu_iface : "org.kde.StatusNotifierItem"),
                  nullptr);
        g_dbus_node_info_unref(node);
    }
}

TEST_F(TrayMenuTest, RejectsUnknownPropertiesAndWrites) {
    std::string error;
    // A property name the item does not have.
    EXPECT_FALSE(client_->call(name_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Nope"),
                               &error));
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.UnknownProperty");
    error.clear();
    // Title exists but no property can be written.
    EXPECT_FALSE(client_->call(
        name_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.kde.StatusNotifierItem", "Title", g_variant_new_string("x")),
        &error));
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.PropertyReadOnly");
    error.clear();
    // Parent id 4 names no item.
    EXPECT_FALSE(menu_call(
        "GetLayout", g_variant_new("(ii@as)", 4, -1, g_variant_new_strv(nullptr, 0)), &error));
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");
}

}  // namespace
}  // namespace skiv::gui
