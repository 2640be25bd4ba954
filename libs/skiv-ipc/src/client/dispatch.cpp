// What the client does with each decoded envelope: pushes go to the callback slots by their
// kind, replies to the callback waiting under their id.

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "log_files/log.hpp"
#include "skiv-ipc/client.hpp"

namespace skiv::ipc {

using Kind = IpcResponse::Kind;

namespace {

// What each callback kind is: its name, the reply kind it accepts, and the warning logged when a
// reply of another kind answers it. One row per kind, in the enum's order.
struct CallbackKindRow {
    CallbackKind kind;
    std::string_view name;
    Kind accepts;
    std::string_view wrong_kind_warning;
};

// Indexed by the CallbackKind value. Several kinds share one accepted reply: SettingsFFI and
// AppSettings both take AppSettings, String and OwnedString both take String, and Override,
// PauseEndSecs and OverrideEndSecs all take Uint.
constexpr std::array<CallbackKindRow, callback_kind_count> callback_kinds{{
    {CallbackKind::IpcStatus, "IpcStatus", Kind::IpcStatus,
     "Critical error encountered in IpcStatus callback"},
    {CallbackKind::Account, "Account", Kind::Account,
     "Critical error encountered during Account callback"},
    {CallbackKind::SettingsFFI, "SettingsFFI", Kind::AppSettings,
     "Critical error encountered during SettingsFFI callback"},
    {CallbackKind::AppSettings, "AppSettings", Kind::AppSettings,
     "Critical error encountered during AppSettings callback"},
    {CallbackKind::AppSettingsAndSources, "AppSettingsAndSources", Kind::SettingsWithSources,
     "Critical error encountered during AppSettingsAndSources callback"},
    {CallbackKind::RegistrationInfo, "RegistrationInfo", Kind::RegistrationInfo,
     "Critical error encountered in RegistrationInfo callback"},
    {CallbackKind::Targets, "Targets", Kind::Targets,
     "Critical error encountered in Targets callback"},
    {CallbackKind::SkivStats, "SkivStats", Kind::Stats,
     "Critical error encountered during SkivStats callback"},
    {CallbackKind::DnsStats, "DnsStats", Kind::DnsStats,
     "Critical error encountered during DnsStats callback"},
    {CallbackKind::String, "String", Kind::String,
     "Critical error encountered during String callback"},
    {CallbackKind::Override, "Override", Kind::Uint,
     "Critical error encountered during Override callback"},
    {CallbackKind::Bool, "Bool", Kind::Bool, "Critical error encountered during Bool callback"},
    {CallbackKind::PauseEndSecs, "PauseEndSecs", Kind::Uint,
     "Critical error encountered during PauseEndSecs callback"},
    {CallbackKind::OverrideEndSecs, "OverrideEndSecs", Kind::Uint,
     "Critical error encountered during OverrideEndSecs callback"},
    {CallbackKind::SplitRoutes, "SplitRoutes", Kind::Networks,
     "Critical error encountered during SplitRoutes callback"},
    {CallbackKind::FileWritten, "FileWritten", Kind::FileWritten,
     "Critical error encountered during FileWritten callback"},
    {CallbackKind::DnsFallbacks, "DnsFallbacks", Kind::DnsFallbacks,
     "Critical error encountered during DnsFallbacks callback"},
    {CallbackKind::OwnedString, "OwnedString", Kind::String,
     "Critical error encountered during OwnedString callback"},
}};

// Runs at compile time. Row i must hold kind i and have a non-empty name and warning, otherwise
// the static_assert below fails the build.
constexpr bool rows_follow_enum() {
    for (std::size_t i = 0; i < callback_kinds.size(); ++i) {
        if (callback_kinds[i].kind != static_cast<CallbackKind>(i)) return false;
        if (callback_kinds[i].name.empty() || callback_kinds[i].wrong_kind_warning.empty())
            return false;
    }
    return true;
}
static_assert(rows_follow_enum(), "one row per CallbackKind, in the enum's order");

// A plain array index, which is correct only because the static_assert ties each row's position to
// its enum value.
constexpr const CallbackKindRow& row(CallbackKind kind) {
    return callback_kinds[static_cast<std::size_t>(kind)];
}

// Tells boxed payloads (held through unique_ptr) from payloads held inline.
template <class T>
struct is_boxed : std::false_type {};
template <class T>
struct is_boxed<std::unique_ptr<T>> : std::true_type {};

// Moves the payload of kind K out of the response; large records travel boxed.
template <Kind K>
auto take_payload(IpcResponse& r) {
    // The response's payload is left moved-from, so each payload should be taken only once per
    // response.
    auto& held = r.get<K>();
    using Held = std::remove_reference_t<decltype(held)>;
    if constexpr (is_boxed<Held>::value) {
        using T = typename Held::element_type;
        // An empty box yields a default-built T instead of dereferencing null.
        return held ? T(std::move(*held)) : T{};
    } else {
        return Held(std::move(held));
    }
}

// The payload a callback of kind C receives from a reply of its accepted kind.
template <CallbackKind C>
auto accepted_payload(IpcResponse& r) {
    // Account and SettingsFFI callbacks receive converted forms built by account_ffi and
    // settings_ffi. Every other kind receives the payload of its accepted reply kind unchanged.
    if constexpr (C == CallbackKind::Account) {
        return account_ffi(take_payload<Kind::Account>(r));
    } else if constexpr (C == CallbackKind::SettingsFFI) {
        return settings_ffi(take_payload<Kind::AppSettings>(r));
    } else {
        return take_payload<row(C).accepts>(r);
    }
}

// The default payload: what a callback receives on an error status or a reply of another kind
// (the C-layout records come zero-filled).
template <CallbackKind C, class Payload>
Payload default_payload(const IpcStatus* received) {
    // A FileWritten callback never gets an empty value. It gets an Err carrying the daemon's
    // status message, or a fixed text when the reply had the wrong kind.
    if constexpr (C == CallbackKind::FileWritten) {
        return ipc::FileWritten(in_kind<ipc::FileWritten::Kind::Err>,
                                received != nullptr ? ipc_status_message(*received)
                                                    : "Critical error in FileWritten callback");
    } else {
        return Payload{};
    }
}

void warn_wrong_kind(CallbackKind kind, const IpcResponse& response) {
    log::warn(client_log_target, row(kind).wrong_kind_warning, log::kv("response", response));
}

// Three cases decide the outcome. For a PauseEndSecs callback, a Uint reply gives Success and the
// number, an IpcStatus reply gives that status and Payload{} (0), and a String reply logs a
// warning and gives CriticalError and 0.
template <CallbackKind C, class Payload>
void answer_with(const Callback::Fn<Payload>& fn, IpcResponse& response) {
    const Kind got = response.kind();
    if (got == row(C).accepts) {
        fn(IpcStatus(IpcStatus::Kind::Success), accepted_payload<C>(response));
    } else if (got == Kind::IpcStatus) {
        const IpcStatus status = take_payload<Kind::IpcStatus>(response);
        fn(status, default_payload<C, Payload>(&status));
    } else {
        warn_wrong_kind(C, response);
        fn(IpcStatus(IpcStatus::Kind::CriticalError), default_payload<C, Payload>(nullptr));
    }
}

// The text goes to the function as a C string that lives only during the call.
void answer_string(const Callback::Fn<const char*>& fn, IpcResponse& response) {
    const Kind got = response.kind();
    if (got == Kind::String) {
        const std::string text = take_payload<Kind::String>(response);
        // An embedded NUL would silently cut the C string short, so the callback gets
        // StringConversionError and a null pointer instead.
        if (text.find('\0') != std::string::npos) {
            fn(IpcStatus(IpcStatus::Kind::StringConversionError), nullptr);
        } else {
            // The pointer refers to the local text and is invalid once fn returns.
            fn(IpcStatus(IpcStatus::Kind::Success), text.c_str());
        }
    } else if (got == Kind::IpcStatus) {
        fn(take_payload<Kind::IpcStatus>(response), nullptr);
    } else {
        warn_wrong_kind(CallbackKind::String, response);
        fn(IpcStatus(IpcStatus::Kind::CriticalError), nullptr);
    }
}

// A status-only callback accepts only an IpcStatus reply, and any other kind becomes
// CriticalError.
void answer_status(const Callback::Fn<>& fn, IpcResponse& response) {
    if (response.kind() == Kind::IpcStatus) {
        fn(take_payload<Kind::IpcStatus>(response));
    } else {
        warn_wrong_kind(CallbackKind::IpcStatus, response);
        fn(IpcStatus(IpcStatus::Kind::CriticalError));
    }
}

template <std::size_t... I>
void answer_by_index(const Callback::Function& f, IpcResponse& response,
                     std::index_sequence<I...>) {
    // Dispatch on the variant's index: several alternatives share one function type.
    ((f.index() == I
          ? (void)[&] {
                constexpr auto C = static_cast<CallbackKind>(I);
                // Alternatives are fetched by index because fetching by type would be ambiguous
                // when two alternatives share a function type.
                const auto& fn = std::get<I>(f);
                if constexpr (C == CallbackKind::IpcStatus) {
                    answer_status(fn, response);
                } else if constexpr (C == CallbackKind::String) {
                    answer_string(fn, response);
                } else {
                    answer_with<C>(fn, response);
                }
            }()
          : (void)0),
     ...);
}

}  // namespace

std::string_view callback_kind_name(CallbackKind kind) {
    return row(kind).name;
}

// Callable only on an rvalue, so the callback is used up. The response is moved into a local so
// that the payloads taken from it live in this frame while the function runs.
void Callback::answer(IpcResponse&& response) && {
    IpcResponse r = std::move(response);
    answer_by_index(function_, r, std::make_index_sequence<callback_kind_count>{});
}

// ---- Shared state ---------------------------------------------------------------------------

StatusBroadcast::Receiver::Receiver(std::shared_ptr<StatusBroadcast> b) : broadcast_(std::move(b)) {
    // Counts live receivers under the broadcast's mutex. send consults this count.
    std::lock_guard lock(broadcast_->mutex_);
    ++broadcast_->receivers_;
}

StatusBroadcast::Receiver::~Receiver() {
    // A moved-from receiver has no broadcast and counts for nothing.
    if (!broadcast_) return;
    std::lock_guard lock(broadcast_->mutex_);
    // When the last receiver goes, the held statuses are released.
    if (--broadcast_->receivers_ == 0) broadcast_->ring_.clear();
}

void StatusBroadcast::send(DaemonStatus status) {
    std::lock_guard lock(mutex_);
    // With no receivers, statuses are dropped rather than stored.
    if (receivers_ == 0) return;
    // Bounded ring: once it holds capacity entries, each new status evicts the oldest, so the size
    // stays at capacity.
    if (ring_.size() == capacity) ring_.pop_front();
    ring_.push_back(std::move(status));
}

// Returns a copy, so callers read it without holding the lock.
std::vector<DaemonStatus> StatusBroadcast::held() const {
    std::lock_guard lock(mutex_);
    return {ring_.begin(), ring_.end()};
}

void handle_status_update(StatusNotifier& notifier, DaemonStatus status) {
    // The broadcast gets a copy first, and then the callback receives the moved value.
    notifier.sender->send(status);
    notifier.status_callback.call(std::move(status));
}

// The status slot forwards into the notifier, so each status goes to both the broadcast and
// whatever callback set_status_callback last installed. The update and DNS-log slots start as
// no-ops.
ClientCallbacks::ClientCallbacks(std::shared_ptr<StatusNotifier> notifier)
    : status([notifier = std::move(notifier)](DaemonStatus s) {
          handle_status_update(*notifier, std::move(s));
      }),
      updates([](TransientUpdate) {}),
      dns_log([](std::string) {}) {}

bool ClientCallbacks::routing_flag() const {
    std::lock_guard lock(routing_mutex_);
    return routing_;
}

std::size_t UuidHash::operator()(const json::Uuid& id) const noexcept {
    // Request ids are random: any eight of their bytes spread well.
    std::uint64_t h;
    // Uses bytes 8 to 15 of the id. memcpy avoids unaligned or aliased reads, and the result
    // depends on host byte order, which is stable within one process.
    std::memcpy(&h, id.bytes.data() + 8, sizeof h);
    return static_cast<std::size_t>(h);
}

void PendingRequests::insert(const json::Uuid& id, Callback callback) {
    // Declared before the lock, so a displaced callback is destroyed after the mutex is released
    // and its destructor never runs under the lock.
    std::optional<Callback> replaced;
    std::lock_guard lock(mutex_);
    // try_emplace leaves callback untouched when the id is already present, which makes the move
    // below valid.
    auto [it, fresh] = entries_.try_emplace(id, std::move(callback));
    // A duplicate id replaces the earlier callback, which is then dropped without being answered.
    if (!fresh) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(callback);
    }
}

// Removing the entry means a callback is answered at most once. An unknown id gives nothing.
std::optional<Callback> PendingRequests::take(const json::Uuid& id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    std::optional<Callback> out(std::move(it->second));
    entries_.erase(it);
    return out;
}

std::size_t PendingRequests::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// ---- Dispatch -------------------------------------------------------------------------------

Result<Ok, net::IoError> dispatch_response(const SharedPair& pair, IpcResponseWrapper wrapper) {
    // Read once, so one response is handled under a single routing decision even if the flag
    // changes during dispatch.
    const bool routing = pair.callbacks->routing_flag();
    IpcResponse& response = wrapper.response;
    if (!routing) {
        // Pushes go by their kind, whatever id they carry.
        switch (response.kind()) {
            case Kind::Status:
                pair.callbacks->status.call(take_payload<Kind::Status>(response));
                return Ok{};
            case Kind::TransientUpdate:
                pair.callbacks->updates.call(take_payload<Kind::TransientUpdate>(response));
                return Ok{};
            case Kind::DNSLog:
                pair.callbacks->dns_log.call(take_payload<Kind::DNSLog>(response));
                return Ok{};
            default:
                break;
        }
    }
    std::optional<Callback> entry;
    // A response without an id can never match a waiting callback.
    if (wrapper.id) entry = pair.pending->take(*wrapper.id);
    if (entry) {
        std::move(*entry).answer(std::move(response));
        return Ok{};
    }
    // In routing mode, a reply with no waiting callback is dropped silently.
    if (routing) return Ok{};
    pair.callbacks->updates.call(TransientUpdate(TransientUpdate::Kind::IpcError));
    log::error(client_log_target, "Unable to find callback. This is a bug.",
               log::kv("response", response));
    // This error makes read_ipc_responses stop, which ends the connection.
    return Err(net::IoError::custom(net::ErrorKind::Other, "Unable to bind command response"));
}

}  // namespace skiv::ipc
