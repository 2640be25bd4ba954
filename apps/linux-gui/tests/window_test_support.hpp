#pragma once
// What the window tests share: GTK on a display (gtk_test_env.hpp), a link whose commands the test
// drains, and readers of menus.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <asio/io_context.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_channel.hpp"
#include "glib_channel.hpp"
#include "gtk_test_env.hpp"
#include "ipc.hpp"
#include "ipc_types.hpp"

namespace skiv::gui::test {

using gtk_test::init_gtk;
using gtk_test::pump;

// The position of command C in GuiCommand, as drain_kinds() lists it.
template <class C>
inline const std::size_t kind = GuiCommand(std::in_place_type<C>).index();

// An IpcHandle whose commands stay queued for the test; the GLib receivers stay unattached.
struct TestLink {
    asio::io_context io;
    std::pair<GlibSender<DaemonStatusMessage>, GlibReceiver<DaemonStatusMessage>> status =
        glib_channel<DaemonStatusMessage>();
    std::pair<GlibSender<TransientUpdateMessage>, GlibReceiver<TransientUpdateMessage>> updates =
        glib_channel<TransientUpdateMessage>();
    std::pair<GlibSender<UiAction>, GlibReceiver<UiAction>> actions = glib_channel<UiAction>();
    std::pair<CommandSender<GuiCommandMessage>, CommandReceiver<GuiCommandMessage>> commands =
        command_channel<GuiCommandMessage>(io.get_executor());

    IpcHandle handle() const {
        return IpcHandle{status.first, updates.first, actions.first, commands.first};
    }

    std::vector<GuiCommandMessage> drain() {
        std::vector<GuiCommandMessage> out;
        while (auto m = commands.second.try_receive()) out.push_back(std::move(*m));
        return out;
    }
    std::vector<std::size_t> drain_kinds() {
        std::vector<std::size_t> out;
        for (auto& m : drain()) out.push_back(m.command.index());
        return out;
    }
};

// The menu's items as their labels; separators as "---".
inline std::vector<std::string> menu_labels(Gtk::Menu& menu) {
    std::vector<std::string> out;
    for (auto* child : menu.get_children()) {
        if (dynamic_cast<Gtk::SeparatorMenuItem*>(child) != nullptr) {
            out.emplace_back("---");
        } else if (auto* item = dynamic_cast<Gtk::MenuItem*>(child)) {
            out.push_back(item->get_label());
        }
    }
    return out;
}

inline Gtk::MenuItem* menu_item(Gtk::Menu& menu, const std::string& label) {
    for (auto* child : menu.get_children()) {
        auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        if (item != nullptr && item->get_label() == label) return item;
    }
    return nullptr;
}

// Sends the window the close request a window manager sends; true when a handler kept it.
inline bool request_close(Gtk::Window& window) {
    GdkEventAny event{};
    event.type = GDK_DELETE;
    gboolean handled = FALSE;
    g_signal_emit_by_name(window.gobj(), "delete-event", &event, &handled);
    return handled;
}

inline void reset_cache() {
    ipc_cache().with([](IpcCacheData& c) { c = IpcCacheData{}; });
}

}  // namespace skiv::gui::test
