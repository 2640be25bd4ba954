#pragma once
// The link's side of the GUI channels for in-process GUI tests: the test reads the commands the
// windows queue and answers them by calling their result callbacks, as the reply handlers would.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "command_results.hpp"
#include "ipc_types.hpp"

namespace skiv::gui::gtk_test {

class FakeLink {
  public:
    FakeLink()
        : FakeLink(glib_channel<DaemonStatusMessage>(), glib_channel<TransientUpdateMessage>(),
                   glib_channel<UiAction>()) {}

    IpcHandle handle() const { return handle_; }

    // Runs posted UI actions on the default main context from now on.
    void attach_ui_actions() {
        if (ui_rx_) std::move(*ui_rx_).attach(nullptr, &run_ui_actions);
        ui_rx_.reset();
    }

    std::optional<GuiCommandMessage> next() { return commands_.try_receive(); }

    // The next command, which must be a C.
    template <class C>
    GuiCommandMessage expect() {
        auto m = next();
        EXPECT_TRUE(m.has_value()) << "no command queued";
        if (!m) return GuiCommandMessage{C{}};
        EXPECT_TRUE(std::holds_alternative<C>(m->command))
            << "queued command #" << m->command.index();
        return std::move(*m);
    }

    // Calls the command's result callback, which must take these arguments.
    template <class... Args>
    void reply(GuiCommandMessage& m, ipc::IpcStatus status, Args&&... args) {
        std::visit(
            [&](auto& c) {
                if constexpr (std::is_invocable_v<decltype(c.callback), ipc::IpcStatus, Args...,
                                                  IpcHandle>) {
                    if (c.callback)
                        c.callback(std::move(status), std::forward<Args>(args)..., handle_);
                } else {
                    ADD_FAILURE() << "the command's callback takes other arguments";
                }
            },
            m.command);
    }

  private:
    FakeLink(std::pair<GlibSender<DaemonStatusMessage>, GlibReceiver<DaemonStatusMessage>> s,
             std::pair<GlibSender<TransientUpdateMessage>, GlibReceiver<TransientUpdateMessage>> u,
             std::pair<GlibSender<UiAction>, GlibReceiver<UiAction>> a)
        : FakeLink(std::move(s), std::move(u), std::move(a),
                   command_channel<GuiCommandMessage>(io().get_executor())) {}
    FakeLink(std::pair<GlibSender<DaemonStatusMessage>, GlibReceiver<DaemonStatusMessage>> s,
             std::pair<GlibSender<TransientUpdateMessage>, GlibReceiver<TransientUpdateMessage>> u,
             std::pair<GlibSender<UiAction>, GlibReceiver<UiAction>> a,
             std::pair<CommandSender<GuiCommandMessage>, CommandReceiver<GuiCommandMessage>> c)
        : handle_{std::move(s.first), std::move(u.first), std::move(a.first), std::move(c.first)},
          ui_rx_(std::move(a.second)),
          commands_(std::move(c.second)) {}

    // The channel's executor only; nothing runs on it.
    static asio::io_context& io() {
        static asio::io_context context;
        return context;
    }

    IpcHandle handle_;
    std::optional<GlibReceiver<UiAction>> ui_rx_;
    CommandReceiver<GuiCommandMessage> commands_;
};

}  // namespace skiv::gui::gtk_test
