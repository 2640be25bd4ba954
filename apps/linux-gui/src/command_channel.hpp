#pragma once
// The unbounded many-to-one channel from the GUI to the link's loop: any thread sends without
// waiting, and the loop awaits the next message on its executor.
//
//   auto [tx, rx] = command_channel<Message>(io_context.get_executor());
//   tx.send(Message{...});                       // any thread, never waits
//   Message m = co_await rx.recv();              // in a coroutine on that executor

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace skiv::gui {

namespace detail {
template <class T>
using CommandChannelImpl = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
}

template <class T>
class CommandSender {
  public:
    explicit CommandSender(std::shared_ptr<detail::CommandChannelImpl<T>> channel)
        : channel_(std::move(channel)) {}

    // Never waits; the buffer has no practical bound, so this fails only once the channel is
    // closed, which nothing in the program does while a sender lives.
    bool send(T message) const {
        return channel_->try_send(asio::error_code{}, std::move(message));
    }

  private:
    std::shared_ptr<detail::CommandChannelImpl<T>> channel_;
};

template <class T>
class CommandReceiver {
  public:
    explicit CommandReceiver(std::shared_ptr<detail::CommandChannelImpl<T>> channel)
        : channel_(std::move(channel)) {}

    // The next message, in send order.
    asio::awaitable<T> recv() { co_return co_await channel_->async_receive(asio::use_awaitable); }

    // The next message when one is waiting; never waits.
    std::optional<T> try_receive() {
        std::optional<T> out;
        channel_->try_receive([&](asio::error_code ec, T message) {
            if (!ec) out.emplace(std::move(message));
        });
        return out;
    }

    // The receive as an asynchronous operation (completion: error_code, T), for combining with
    // other waits; cancelling it before completion loses no message.
    template <class Token>
    auto async_receive(Token&& token) {
        return channel_->async_receive(std::forward<Token>(token));
    }

  private:
    std::shared_ptr<detail::CommandChannelImpl<T>> channel_;
};

template <class T, class Executor>
std::pair<CommandSender<T>, CommandReceiver<T>> command_channel(const Executor& executor) {
    // Asio's channel keeps its buffer in a deque that grows on demand.
    auto channel = std::make_shared<detail::CommandChannelImpl<T>>(
        executor, std::numeric_limits<std::size_t>::max());
    return {CommandSender<T>(channel), CommandReceiver<T>(channel)};
}

}  // namespace skiv::gui
