#pragma once
// The daemon link's connection object. One IpcClient per connection: its client task runs a reader
// and a writer on the worker pool, the writer sends queued requests and remembers their reply
// callbacks, and the reader hands every reply to dispatch_response, which calls the callback that
// waits under the reply's id or routes pushes (status, updates, DNS log) to the callback slots.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "json/uuid.hpp"
#include "skiv-ipc/proto.hpp"
#include "skiv-ipc/proto/requests.hpp"
#include "skiv-net/io_error.hpp"

namespace skiv::ipc {

inline constexpr std::string_view client_log_target = "skiv_ipc::client::client";
// Size of the reader's buffer, and so the largest payload a frame may carry.
inline constexpr std::size_t ipc_read_buffer_size = 512000;

// ---- Reply callbacks ------------------------------------------------------------------------

// C-layout record of a registration's account, for a foreign caller. Texts are NUL-terminated
// and cut to fit; ids are the 16 bytes of their UUIDs.
struct AccountFfi {
    std::uint8_t id[16];
    std::uint8_t device_id[16];
    std::uint8_t account_id[16];
    std::uint8_t account_type;  // SkivAccount::Kind: 0 Free, 1 Limited, 2 Unlimited, 3 Team
    std::uint8_t role;          // AccountRole: 0 Parent, 1 Child
    std::uint8_t managed;       // the registration is managed
    std::uint8_t account_managed;
    std::uint8_t reserved[4];
    std::uint64_t premium_data;
    std::uint64_t quota;
    char organization[256];
};
AccountFfi account_ffi(const RegistrationInfo& info);

// C-layout summary of the settings record, for a foreign caller.
struct SettingsFfi {
    std::uint8_t operation_mode;  // ServiceMode in declaration order
    std::uint8_t always_on;
    std::uint8_t switch_locked;
    std::uint8_t onboarding;
    std::int8_t allowed_to_leave;  // -1 absent, 0 false, 1 true
    std::uint8_t reserved;
    std::uint16_t proxy_port;  // 0 when the mode has none
};
SettingsFfi settings_ffi(const settings::GlobalConfiguration& config);

// The kinds of reply callback, in a fixed order; each accepts one reply kind.
enum class CallbackKind : std::uint8_t {
    IpcStatus,
    Account,
    SettingsFFI,
    AppSettings,
    AppSettingsAndSources,
    RegistrationInfo,
    Targets,
    SkivStats,
    DnsStats,
    String,
    Override,
    Bool,
    PauseEndSecs,
    OverrideEndSecs,
    SplitRoutes,
    FileWritten,
    DnsFallbacks,
    OwnedString,
};
inline constexpr std::size_t callback_kind_count =
    static_cast<std::size_t>(CallbackKind::OwnedString) + 1;
std::string_view callback_kind_name(CallbackKind kind);

// One pending request's reply handler: called once with the reply's status and payload (or the
// kind's default payload), or dropped uncalled when its connection ends.
class Callback {
  public:
    template <class... Args>
    using Fn = std::function<void(IpcStatus, Args...)>;
    using Function = std::variant<Fn<>,                                    // IpcStatus
                                  Fn<AccountFfi>,                          // Account
                                  Fn<SettingsFfi>,                         // SettingsFFI
                                  Fn<settings::GlobalConfiguration>,       // AppSettings
                                  Fn<settings::ConfigurationWithSources>,  // AppSettingsAndSources
                                  Fn<std::optional<RegistrationInfo>>,     // RegistrationInfo
                                  Fn<PageResponse>,                        // Targets
                                  Fn<SkivStats>,                           // SkivStats
                                  Fn<DnsStats>,                            // DnsStats
                                  Fn<const char*>,    // String: valid only during the call
                                  Fn<std::uint64_t>,  // Override
                                  Fn<bool>,           // Bool
                                  Fn<std::uint64_t>,  // PauseEndSecs
                                  Fn<std::uint64_t>,  // OverrideEndSecs
                                  Fn<std::vector<json::IpNetwork>>,  // SplitRoutes
                                  Fn<ipc::FileWritten>,              // FileWritten
                                  Fn<ipc::DnsFallbacks>,             // DnsFallbacks
                                  Fn<std::string>>;                  // OwnedString
    // The kind is the alternative's index.
    static_assert(std::variant_size_v<Function> == callback_kind_count);

    // Callback::make<CallbackKind::AppSettings>([](IpcStatus s, GlobalConfiguration c) { ... })
    template <CallbackKind K, class F>
    static Callback make(F f) {
        return Callback(Function(std::in_place_index<static_cast<std::size_t>(K)>, std::move(f)));
    }

    CallbackKind kind() const { return static_cast<CallbackKind>(function_.index()); }

    Callback(Callback&&) = default;
    Callback& operator=(Callback&&) = default;
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    // Calls the function once with what the reply gives it; see the kinds' rules in client.cpp.
    void answer(IpcResponse&& response) &&;

  private:
    explicit Callback(Function f) : function_(std::move(f)) {}
    Function function_;
};

// ---- Shared state ---------------------------------------------------------------------------

// A replaceable function behind its own lock, held while the function runs: after replace()
// returns, the old function is never called again.
template <class Arg>
class CallbackSlot {
  public:
    using Function = std::function<void(Arg)>;
    explicit CallbackSlot(Function f) : function_(std::move(f)) {}

    void call(Arg arg) {
        std::lock_guard lock(mutex_);
        function_(std::move(arg));
    }
    void replace(Function f) {
        std::unique_lock lock(mutex_);
        std::swap(function_, f);
        lock.unlock();  // the old function is released outside the lock
    }

  private:
    std::mutex mutex_;
    Function function_;
};

// Status broadcast: keeps the newest 16 statuses while at least one receiver exists.
class StatusBroadcast {
  public:
    static constexpr std::size_t capacity = 16;

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<StatusBroadcast> b);
        ~Receiver();
        Receiver(Receiver&&) = default;
        Receiver& operator=(Receiver&&) = default;

      private:
        std::shared_ptr<StatusBroadcast> broadcast_;
    };

    void send(DaemonStatus status);
    std::vector<DaemonStatus> held() const;

  private:
    mutable std::mutex mutex_;
    std::deque<DaemonStatus> ring_;
    std::size_t receivers_ = 0;
};

struct StatusNotifier {
    explicit StatusNotifier(std::shared_ptr<StatusBroadcast> s)
        : sender(std::move(s)), status_callback([](DaemonStatus) {}) {}
    std::shared_ptr<StatusBroadcast> sender;
    CallbackSlot<DaemonStatus> status_callback;  // drops the status until one is set
};

// Fans a status out: a copy into the broadcast, then the status callback.
void handle_status_update(StatusNotifier& notifier, DaemonStatus status);

struct ClientCallbacks {
    explicit ClientCallbacks(std::shared_ptr<StatusNotifier> notifier);

    CallbackSlot<DaemonStatus> status;      // status_forwarder for the client's whole life
    CallbackSlot<TransientUpdate> updates;  // set by the link owner
    CallbackSlot<std::string> dns_log;      // never replaced while the client lives
    bool routing_flag() const;

  private:
    mutable std::mutex routing_mutex_;
    bool routing_ = false;  // never set in this program
};

struct UuidHash {
    std::size_t operator()(const json::Uuid& id) const noexcept;
};

// Requests written and waiting for their reply, by request id.
class PendingRequests {
  public:
    void insert(const json::Uuid& id, Callback callback);
    std::optional<Callback> take(const json::Uuid& id);
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<json::Uuid, Callback, UuidHash> entries_;
};

// What the client task, the reader, the writer and the dispatcher share.
struct SharedPair {
    std::shared_ptr<ClientCallbacks> callbacks;
    std::shared_ptr<PendingRequests> pending;
};

class RequestQueue;  // client_request_channel

// A request with its reply callback, as the client queues it for the writer.
struct QueuedRequest {
    Callback callback;
    IpcRequest request;
};

// ---- The client task ------------------------------------------------------------------------

// Why the client task did not complete: an exception escaped it, or the worker pool dropped it.
struct JoinError {
    enum class Kind : std::uint8_t { Panic, Cancelled };
    Kind kind = Kind::Panic;
    std::string what;
};

// The client task's outcome: the task's own result, or the reason it has none.
using IpcTaskOutcome = Result<Result<Ok, net::IoError>, JoinError>;

// Handle of the client task. Any number of copies; dropping them does not stop the task.
class IpcTaskHandle {
  public:
    struct State;
    explicit IpcTaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

    // Completes when the task has ended, on the awaiting coroutine's executor. Cancellable.
    asio::awaitable<IpcTaskOutcome> wait() const;
    bool finished() const;
    // Calls f once the task has ended: at once when it already has, else on the thread that ends
    // it. Keep f short and non-blocking.
    void on_finish(std::function<void()> f) const;

  private:
    std::shared_ptr<State> state_;
};

// Dispatches one decoded reply or push (on the reader's strand). An error ends the reader.
Result<Ok, net::IoError> dispatch_response(const SharedPair& pair, IpcResponseWrapper wrapper);

class IpcClient {
  public:
    IpcClient(IpcClient&&) noexcept = default;
    IpcClient& operator=(IpcClient&&) = delete;
    ~IpcClient();  // resets the callback slots, then lets the client task wind down

    const IpcTaskHandle& task() const { return task_; }
    // False once the connection is ending (its reader or its writer has stopped): a request
    // given from then on is dropped uncalled, so it belongs on the next connection.
    bool takes_requests() const;
    // Runs f while the connection takes requests, and keeps it from ending until f returns, so
    // that what f sends is queued on a live connection; false, without running f, once ending.
    // f must not wait for the connection's tasks.
    bool while_taking_requests(const std::function<void()>& f);
    // Stops the connection taking requests and hands back, in their order and with their
    // callbacks, those its writer never took: not a byte of them was sent, so the next
    // connection may send them. A request already taken dies with this connection.
    std::vector<QueuedRequest> take_unwritten();
    // The statuses held in the status broadcast (newest last).
    std::vector<DaemonStatus> held_statuses() const { return notifier_->sender->held(); }

  private:
    friend asio::awaitable<Result<IpcClient, net::IoError>> new_ipc_client(asio::any_io_executor,
                                                                           std::string);
    friend void send_request(IpcClient&, Callback, IpcRequest);
    friend void set_status_callback(IpcClient&, std::function<void(DaemonStatus)>);
    friend void set_updates_callback(IpcClient&, std::function<void(TransientUpdate)>);

    IpcClient(std::shared_ptr<RequestQueue> requests, std::shared_ptr<ClientCallbacks> callbacks,
              IpcTaskHandle task, std::shared_ptr<StatusNotifier> notifier,
              StatusBroadcast::Receiver status_receiver);

    std::shared_ptr<RequestQueue> requests_;
    std::shared_ptr<ClientCallbacks> callbacks_;
    IpcTaskHandle task_;
    std::shared_ptr<StatusNotifier> notifier_;
    std::optional<StatusBroadcast::Receiver> status_receiver_;
};

// Connects to the daemon's socket of that name and starts the client task on `workers` (the
// worker pool; the client's tasks run on one strand of it).
asio::awaitable<Result<IpcClient, net::IoError>> new_ipc_client(asio::any_io_executor workers,
                                                                std::string name);

// Queues a request without waiting; the writer gives it its id. When the writer has ended, the
// callback is dropped uncalled and the updates slot hears IpcError.
void send_request(IpcClient& client, Callback callback, IpcRequest request);
void set_status_callback(IpcClient& client, std::function<void(DaemonStatus)> f);
void set_updates_callback(IpcClient& client, std::function<void(TransientUpdate)> f);

}  // namespace skiv::ipc

template <>
struct fmt::formatter<skiv::ipc::JoinError> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    format_context::iterator format(const skiv::ipc::JoinError& v, format_context& ctx) const;
};
