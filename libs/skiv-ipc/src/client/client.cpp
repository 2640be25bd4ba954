// The client's life: building and connecting it, its client task with the reader and the writer,
// the request queue that feeds the writer, and what dropping it does.

#include "skiv-ipc/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <span>

#include "log_files/log.hpp"
#include "skiv-net/ipc.hpp"

namespace skiv::ipc {

using asio::experimental::as_tuple;
using net::IoError;

namespace {

// (Asio 1.22 can't instantiate a channel of void(error_code) alone.)
using Doorbell = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// client_request_channel: unbounded, many senders (through the client) and one receiver (the
// writer). The doorbell wakes the writer; a rung doorbell holds one wake-up.
class RequestQueue {
  public:
    using Item = QueuedRequest;

    explicit RequestQueue(const asio::any_io_executor& ex) : doorbell_(ex, 1) {}

    // False when the receiver is gone; the item is then left with the caller.
    bool send(Item& item) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return false;
            items_.push_back(std::move(item));
        }
        doorbell_.try_send(std::error_code{}, true);
        return true;
    }

    // The client went away: the writer takes what is queued, then ends.
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        doorbell_.try_send(std::error_code{}, true);
    }

    // The connection is ending (its reader or its writer stopped): later sends fail, and what is
    // queued stays unwritten until take_unwritten() (or the queue's end) takes it.
    void close_receiver() {
        std::lock_guard gate(gate_);
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
    }

    std::vector<Item> take_unwritten() {
        std::lock_guard gate(gate_);
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        std::vector<Item> out(std::make_move_iterator(items_.begin()),
                              std::make_move_iterator(items_.end()));
        items_.clear();
        return out;
    }

    bool takes_requests() {
        std::lock_guard lock(mutex_);
        return !receiver_gone_;
    }

    // Runs f unless the queue is closed, and keeps it open until f returns.
    bool while_open(const std::function<void()>& f) {
        std::lock_guard gate(gate_);
        if (!takes_requests()) return false;
        f();
        return true;
    }

    // The next request; nothing once the connection is ending, or once the client is gone and the
    // queue is empty (or when the wait is cancelled).
    asio::awaitable<std::optional<Item>> receive() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // What is left once the connection ends is not written here but handed back.
                if (receiver_gone_) co_return std::nullopt;
                if (!items_.empty()) {
                    Item item = std::move(items_.front());
                    items_.pop_front();
                    co_return std::optional<Item>(std::move(item));
                }
                if (sender_gone_) co_return std::nullopt;
            }
            auto [ec, rung] = co_await doorbell_.async_receive(as_tuple(asio::use_awaitable));
            (void)rung;
            if (ec) co_return std::nullopt;
        }
    }

  private:
    // Held by whoever closes the queue, and while a sender's queueing must not meet a close.
    std::mutex gate_;
    std::mutex mutex_;
    std::deque<Item> items_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
    Doorbell doorbell_;
};

// ---- Task handle ----------------------------------------------------------------------------

struct IpcTaskHandle::State {
    std::mutex mutex;
    std::optional<IpcTaskOutcome> outcome;
    std::vector<std::weak_ptr<Doorbell>> waiters;
    std::vector<std::function<void()>> on_finish;

    void finish(IpcTaskOutcome result) {
        std::vector<std::weak_ptr<Doorbell>> wake;
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex);
            if (outcome) return;
            outcome.emplace(std::move(result));
            wake.swap(waiters);
            calls.swap(on_finish);
        }
        for (auto& w : wake) {
            if (auto bell = w.lock()) bell->try_send(std::error_code{}, true);
        }
        for (auto& call : calls) call();
    }
};

asio::awaitable<IpcTaskOutcome> IpcTaskHandle::wait() const {
    auto state = state_;
    auto bell = std::make_shared<Doorbell>(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock(state->mutex);
        if (state->outcome) co_return *state->outcome;
        state->waiters.push_back(bell);
    }
    auto [ec, rung] = co_await bell->async_receive(as_tuple(asio::use_awaitable));
    (void)ec;
    (void)rung;
    std::lock_guard lock(state->mutex);
    if (state->outcome) co_return *state->outcome;
    std::erase_if(state->waiters, [&](const auto& w) { return w.lock() == bell; });
    co_return Err(JoinError{JoinError::Kind::Cancelled, "wait was cancelled"});
}

void IpcTaskHandle::on_finish(std::function<void()> f) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->outcome) {
            state_->on_finish.push_back(std::move(f));
            return;
        }
    }
    f();
}

bool IpcTaskHandle::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
}

namespace {

// Reports a task that the pool dropped without running it to its end.
struct Finisher {
    explicit Finisher(std::shared_ptr<IpcTaskHandle::State> s) : state(std::move(s)) {}
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    std::shared_ptr<IpcTaskHandle::State> state;
    ~Finisher() { state->finish(Err(JoinError{JoinError::Kind::Cancelled, "task was cancelled"})); }
};

std::string exception_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

// ---- Reader and writer ----------------------------------------------------------------------

asio::awaitable<std::optional<IoError>> read_ipc_responses(net::IpcReadHalf half, SharedPair pair,
                                                           std::shared_ptr<RequestQueue> requests) {
    // However the reader ends, the writer is cancelled next: from that moment a request queued
    // would never be sent, so the queue takes none.
    struct CloseOnExit {
        RequestQueue& requests;
        ~CloseOnExit() { requests.close_receiver(); }
    } close_on_exit{*requests};
    // Left uninitialised: a frame is read into it before any byte is looked at.
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(ipc_read_buffer_size);
    const std::span<std::uint8_t> buffer(storage.get(), ipc_read_buffer_size);
    for (;;) {
        auto got = co_await net::read_framed_message(half, buffer);
        // Cancelled because the writer ended first: the outcome is not ours to report.
        if (co_await cancelled()) co_return std::nullopt;
        if (!got.ok()) {
            pair.callbacks->updates.call(TransientUpdate(TransientUpdate::Kind::IpcError));
            log::warn(client_log_target, "Error reading message from IPC client",
                      log::kv("e", got.error()));
            co_return std::move(got).error();
        }
        if (*got == 0) {
            log::debug(client_log_target, "IPC Client reached EOF");
            co_return std::nullopt;
        }
        auto decoded = deserialize_ipc_response_wrapper(
            std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        if (!decoded.ok()) {
            log::warn(client_log_target, "Error decoding IPC response",
                      log::kv("err", decoded.error()));
            continue;
        }
        auto dispatched = dispatch_response(pair, std::move(decoded).value());
        if (!dispatched.ok()) co_return std::move(dispatched).error();
    }
}

asio::awaitable<std::optional<IoError>> write_ipc_requests(net::IpcWriteHalf half,
                                                           std::shared_ptr<RequestQueue> requests,
                                                           SharedPair pair) {
    for (;;) {
        auto next = co_await requests->receive();
        if (!next) co_return std::nullopt;
        const json::Uuid id = json::Uuid::new_v4();
        // Entered before the first byte leaves, so that the reply always finds it.
        pair.pending->insert(id, std::move(next->callback));
        const auto bytes = ipc_request_to_json(IpcRequestWrapper{id, std::move(next->request)});
        auto written = co_await net::write_framed_message(
            half, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (co_await cancelled()) co_return std::nullopt;
        if (!written.ok()) {
            requests->close_receiver();
            co_return std::move(written).error();
        }
    }
}

// The client task: reader and writer as one group; the first to finish decides the outcome and
// the other is cancelled and awaited.
asio::awaitable<std::optional<IoError>> run_ipc_tasks(net::IpcStream stream, SharedPair pair,
                                                      std::shared_ptr<RequestQueue> requests) {
    auto [read_half, write_half] = net::split_ipc_stream(std::move(stream));
    auto ex = co_await asio::this_coro::executor;
    auto [order, read_ex, read_result, write_ex, write_result] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, read_ipc_responses(std::move(read_half), pair, requests),
                           asio::experimental::deferred),
            asio::co_spawn(ex, write_ipc_requests(std::move(write_half), requests, pair),
                           asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);

    const bool reader_first = order[0] == 0;
    const std::exception_ptr& first_ex = reader_first ? read_ex : write_ex;
    std::optional<IoError> outcome =
        reader_first ? std::move(read_result) : std::move(write_result);
    if (first_ex) {
        log::error(client_log_target, "Error joining IPC Task",
                   log::kv("err", JoinError{JoinError::Kind::Panic, exception_text(first_ex)}));
        outcome = IoError::custom(net::ErrorKind::Other, "task panicked");
    } else if (outcome) {
        log::warn(client_log_target, "IPC task encountered error", log::kv("err", *outcome));
    } else {
        log::info(client_log_target, "IPC tasks shutting down");
    }
    // Whatever ended the group, nothing more is sent on this connection.
    requests->close_receiver();
    co_return outcome;
}

}  // namespace

// ---- The client -----------------------------------------------------------------------------

IpcClient::IpcClient(std::shared_ptr<RequestQueue> requests,
                     std::shared_ptr<ClientCallbacks> callbacks, IpcTaskHandle task,
                     std::shared_ptr<StatusNotifier> notifier,
                     StatusBroadcast::Receiver status_receiver)
    : requests_(std::move(requests)),
      callbacks_(std::move(callbacks)),
      task_(std::move(task)),
      notifier_(std::move(notifier)),
      status_receiver_(std::move(status_receiver)) {}

asio::awaitable<Result<IpcClient, IoError>> new_ipc_client(asio::any_io_executor workers,
                                                           std::string name) {
    auto broadcast = std::make_shared<StatusBroadcast>();
    StatusBroadcast::Receiver status_receiver(broadcast);
    auto notifier = std::make_shared<StatusNotifier>(broadcast);
    auto callbacks = std::make_shared<ClientCallbacks>(notifier);
    // One strand: the reader and the writer interleave on the socket but never run at once.
    asio::any_io_executor strand = asio::make_strand(workers);
    auto requests = std::make_shared<RequestQueue>(strand);
    auto pending = std::make_shared<PendingRequests>();

    auto stream = co_await net::connect_ipc_socket(strand, std::move(name));
    if (!stream.ok()) co_return Err(std::move(stream).error());

    auto state = std::make_shared<IpcTaskHandle::State>();
    asio::co_spawn(
        strand, run_ipc_tasks(std::move(stream).value(), SharedPair{callbacks, pending}, requests),
        [finisher = std::make_shared<Finisher>(state)](std::exception_ptr e,
                                                       std::optional<IoError> outcome) {
            if (e) {
                finisher->state->finish(Err(JoinError{JoinError::Kind::Panic, exception_text(e)}));
            } else if (outcome) {
                finisher->state->finish(Result<Ok, IoError>(Err(std::move(*outcome))));
            } else {
                finisher->state->finish(Result<Ok, IoError>(Ok{}));
            }
        });
    log::debug(client_log_target, "Initialized IPC Client");
    co_return IpcClient(std::move(requests), std::move(callbacks), IpcTaskHandle(state),
                        std::move(notifier), std::move(status_receiver));
}

IpcClient::~IpcClient() {
    if (!callbacks_) return;  // moved from
    log::info(client_log_target, "Dropping IPC Client");
    log::debug(client_log_target, "Setting DNS Log callback");
    callbacks_->dns_log.replace([](std::string) {});
    log::debug(client_log_target, "Setting status callback");
    notifier_->status_callback.replace([](DaemonStatus) {});
    log::debug(client_log_target, "Setting updates callback");
    callbacks_->updates.replace([](TransientUpdate) {});
    callbacks_->status.replace([](DaemonStatus) {});
    // The sending end goes away with the client: the writer drains the queue and ends.
    requests_->close_sender();
}

bool IpcClient::takes_requests() const {
    return requests_->takes_requests();
}

bool IpcClient::while_taking_requests(const std::function<void()>& f) {
    return requests_->while_open(f);
}

std::vector<QueuedRequest> IpcClient::take_unwritten() {
    return requests_->take_unwritten();
}

void send_request(IpcClient& client, Callback callback, IpcRequest request) {
    RequestQueue::Item item{std::move(callback), std::move(request)};
    if (client.requests_->send(item)) return;
    { RequestQueue::Item dropped = std::move(item); }
    log::warn(client_log_target, "Failed to send message, returning IPC Error");
    client.callbacks_->updates.call(TransientUpdate(TransientUpdate::Kind::IpcError));
}

void set_status_callback(IpcClient& client, std::function<void(DaemonStatus)> f) {
    log::debug(client_log_target, "Setting status callback");
    client.notifier_->status_callback.replace(std::move(f));
}

void set_updates_callback(IpcClient& client, std::function<void(TransientUpdate)> f) {
    log::debug(client_log_target, "Setting updates callback");
    client.callbacks_->updates.replace(std::move(f));
}

}  // namespace skiv::ipc

fmt::format_context::iterator fmt::formatter<skiv::ipc::JoinError>::format(
    const skiv::ipc::JoinError& v, format_context& ctx) const {
    if (v.kind == skiv::ipc::JoinError::Kind::Cancelled)
        return fmt::format_to(ctx.out(), "Cancelled");
    return skiv::debug_tuple(ctx.out(), "Panic", v.what);
}
