#pragma once
// The unbounded many-to-one channel from the GUI to the link's loop: any thread sends without
// waiting, and the loop awaits the next message on its executor.
//
//   auto [tx, rx] = command_channel<Message>(io_context.get_executor());
//   tx.send(Message{...});                       // any thread, never waits
//   Message m = co_await rx.recv();              // in a coroutine on that executor
//
// The executor must be single-threaded (the main thread's context): a waiter checks its sources
// and starts its wait in one step there, and every ring is posted there, so no ring is missed.
//
// Asio's own channels are not used here: in the Asio we build with, cancelling a waiting receive
// on a buffered channel leaves the channel refusing every send until the next receive starts,
// which silently dropped the commands given while the daemon was away.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace skiv::gui {

// Wakes one coroutine that waits on a single-threaded executor. Any thread may ring. A ring that
// comes before the wait starts is not kept: the waiter checks what it waits for before each wait.
// Once closed (the waiter is gone), rings do nothing and the timer is gone, so that nothing
// reaches an executor that is being torn down, even from a copy that outlives it.
class Wakeup {
  public:
    explicit Wakeup(const asio::any_io_executor& executor)
        : state_(std::make_shared<State>(executor)) {}

    void ring() const {
        std::lock_guard lock(state_->mutex);
        if (!state_->timer) return;
        asio::post(state_->timer->get_executor(), [state = state_] {
            std::lock_guard lock(state->mutex);
            if (state->timer) state->timer->cancel();
        });
    }

    // Returns after a ring (or spuriously); call it on the executor only, before close().
    asio::awaitable<void> wait() const {
        asio::steady_timer& timer = *state_->timer;
        timer.expires_at(asio::steady_timer::time_point::max());
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    void close() const {
        std::lock_guard lock(state_->mutex);
        state_->timer.reset();
    }

  private:
    struct State {
        explicit State(const asio::any_io_executor& executor) : timer(std::in_place, executor) {}
        std::mutex mutex;
        std::optional<asio::steady_timer> timer;
    };
    std::shared_ptr<State> state_;
};

namespace detail {
template <class T>
struct CommandQueue {
    explicit CommandQueue(const asio::any_io_executor& executor) : wakeup(executor) {}
    std::mutex mutex;
    std::deque<T> items;
    bool receiver_gone = false;
    Wakeup wakeup;
};
}  // namespace detail

template <class T>
class CommandSender {
  public:
    explicit CommandSender(std::shared_ptr<detail::CommandQueue<T>> queue)
        : queue_(std::move(queue)) {}

    // Never waits; fails only once the receiver is gone, which the program never lets happen.
    bool send(T message) const {
        std::lock_guard lock(queue_->mutex);
        if (queue_->receiver_gone) return false;
        queue_->items.push_back(std::move(message));
        queue_->wakeup.ring();
        return true;
    }

  private:
    std::shared_ptr<detail::CommandQueue<T>> queue_;
};

template <class T>
class CommandReceiver {
  public:
    explicit CommandReceiver(std::shared_ptr<detail::CommandQueue<T>> queue)
        : queue_(std::move(queue)) {}
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    ~CommandReceiver() {
        if (!queue_) return;
        std::deque<T> dropped;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        queue_->wakeup.close();
        dropped.swap(queue_->items);
    }

    // The next message, in send order.
    asio::awaitable<T> recv() {
        for (;;) {
            if (auto message = try_receive()) co_return std::move(*message);
            co_await queue_->wakeup.wait();
        }
    }

    // The next message when one is waiting; never waits.
    std::optional<T> try_receive() {
        std::lock_guard lock(queue_->mutex);
        if (queue_->items.empty()) return std::nullopt;
        std::optional<T> out(std::move(queue_->items.front()));
        queue_->items.pop_front();
        return out;
    }

    // Rung on every send. A loop that waits for other things as well lets them ring it too.
    const Wakeup& wakeup() const { return queue_->wakeup; }

  private:
    std::shared_ptr<detail::CommandQueue<T>> queue_;
};

template <class T>
std::pair<CommandSender<T>, CommandReceiver<T>> command_channel(
    const asio::any_io_executor& executor) {
    auto queue = std::make_shared<detail::CommandQueue<T>>(executor);
    return {CommandSender<T>(queue), CommandReceiver<T>(queue)};
}

}  // namespace skiv::gui
