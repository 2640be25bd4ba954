/*
 * Carries the GUI's commands to the daemon and its replies back. The send_* functions wrap a
 * callback in a GuiCommand and queue it with a switch generation. ipc_loop connects again and
 * again, and each pass's serve loop takes one command at a time: dispatch_ipc_command drops stale
 * connects and hands the rest to a Dispatcher. The Dispatcher pairs each request with a reply
 * handler that logs, updates ipc_cache and calls the callback with the handle. Status and update
 * pushes are forwarded to the GTK thread's channels, and requests a dropped connection never wrote
 * are carried over to the next one.
 */
#include "ipc.hpp"

#include <glib.h>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <random>
#include <vector>

#include "log_files/log.hpp"
#include "skiv-net/ipc.hpp"
#include "url/url.hpp"

namespace skiv::gui {

using ipc::Callback;
using ipc::CallbackKind;
using ipc::IpcStatus;
using skiv::log::kv;

// Compares with a freshly built Success status through the IPC library's own equality.
bool is_success(const IpcStatus& status) {
    return ipc::ipc_status_eq(status, IpcStatus(IpcStatus::Kind::Success));
}

namespace {

// Numbers the chain that each turn of the main switch to on begins (registration, then connect).
std::atomic<std::uint64_t> switch_generation{0};
// The user's latest choice on the main switch, set before the command that carries it is queued.
std::atomic<bool> switch_chosen_on{false};

// A generation of 0 means inherit: the command takes handle.switch_generation, which
// dispatch_ipc_command sets to the generation of the command whose reply carries this handle. For
// example, a registration queued with 5 gets a handle marked 5, and a send_connect made with that
// handle is queued with 5 too.
void queue(const IpcHandle& handle, GuiCommand command, std::uint64_t generation = 0) {
    handle.command_sender.send(
        GuiCommandMessage{std::move(command), generation ? generation : handle.switch_generation});
}

// ---- Reply handlers -----------------------------------------------------------------------

Callback status_handler(std::string_view label, StatusCallback callback, IpcHandle handle) {
    // label is a string_view stored in the callback, so it must outlive the reply; every caller
    // here passes a string literal.
    return Callback::make<CallbackKind::IpcStatus>(
        [label, callback = std::move(callback),
         handle = std::move(handle)](IpcStatus status) mutable {
            log_ipc_result(status, label);
            callback(std::move(status), std::move(handle));
        });
}

// GetDaemonStatus: its own line, whatever the status.
Callback on_status_response(StatusCallback callback, IpcHandle handle) {
    return Callback::make<CallbackKind::IpcStatus>(
        [callback = std::move(callback), handle = std::move(handle)](IpcStatus status) mutable {
            skiv::log::info(ipc_target, "GetStatus", kv("status", status));
            callback(std::move(status), std::move(handle));
        });
}

Callback on_organization_response(TextCallback callback, IpcHandle handle) {
    return Callback::make<CallbackKind::String>(
        [callback = std::move(callback), handle = std::move(handle)](IpcStatus status,
                                                                     const char* text) mutable {
            log_ipc_result(status, "GetOrganization");
            std::string organization;
            // On a failed status or null text, the cache's organization is overwritten with an
            // empty string, and the callback gets that empty string.
            if (text != nullptr && is_success(status)) {
                organization = trim_unicode(convert_reply_text(text));
                skiv::log::info(ipc_target, "", kv("organization", organization));
            }
            ipc_cache().with([&](IpcCacheData& c) { c.organization = organization; });
            callback(std::move(status), std::move(organization), std::move(handle));
        });
}

Callback on_virtual_networks_response(TextCallback callback, IpcHandle handle) {
    return Callback::make<CallbackKind::String>(
        [callback = std::move(callback), handle = std::move(handle)](IpcStatus status,
                                                                     const char* text) mutable {
            log_ipc_result(status, "GetVirtualNetworks");
            std::optional<ipc::VirtualNetworksList> list;
            std::string converted;
            if (text != nullptr && is_success(status)) {
                converted = convert_reply_text(text);
                auto read = ipc::deserialize_virtual_networks_list(converted);
                if (read.ok()) list = std::move(read).value();
            }
            // A list that can't be read counts as a failed request.
            if (!list) converted.clear();
            // After any failure the cache holds nullopt, so no stale list is left behind; the
            // callback gets the trimmed reply text, or an empty string when no list was read.
            ipc_cache().with([&](IpcCacheData& c) { c.virtual_networks = std::move(list); });
            callback(std::move(status), trim_unicode(converted), std::move(handle));
        });
}

Callback on_support_url_response(TextCallback callback, IpcHandle handle) {
    return Callback::make<CallbackKind::String>(
        [callback = std::move(callback), handle = std::move(handle)](IpcStatus status,
                                                                     const char* text) mutable {
            log_ipc_result(status, "GetSupportUrl");
            std::string url;
            // On failure url stays empty, and check_support_url can also return empty; the cache
            // then holds an empty URL.
            if (text != nullptr && is_success(status))
                url = check_support_url(trim_unicode(convert_reply_text(text)));
            skiv::log::info(ipc_target, "support_url", kv("url", url));
            ipc_cache().with([&](IpcCacheData& c) { c.support_url = url; });
            callback(std::move(status), std::move(url), std::move(handle));
        });
}

Callback on_app_settings_response(SettingsCallback callback, IpcHandle handle) {
    return Callback::make<CallbackKind::AppSettings>(
        [callback = std::move(callback), handle = std::move(handle)](
            IpcStatus status, settings::GlobalConfiguration config) mutable {
            log_ipc_result(status, "GetAppSettings");
            // A failed read clears only operation_mode; onboarding, switch_locked and
            // organization_locked keep their last values.
            if (!is_success(status)) {
                ipc_cache().with([](IpcCacheData& c) { c.operation_mode.reset(); });
            } else {
                // One value at a time, each under its own hold of the lock.
                skiv::log::info(ipc_target, "", kv("operation_mode", config.operation_mode));
                ipc_cache().with(
                    [&](IpcCacheData& c) { c.operation_mode = config.operation_mode; });
                skiv::log::info(ipc_target, "", kv("onboarding", config.onboarding));
                ipc_cache().with([&](IpcCacheData& c) { c.onboarding = config.onboarding; });
                skiv::log::info(ipc_target, "", kv("switch_locked", config.switch_locked));
                ipc_cache().with([&](IpcCacheData& c) { c.switch_locked = config.switch_locked; });
                // Locked only when the daemon says explicitly that leaving is not allowed; an
                // absent value counts as unlocked.
                const bool locked =
                    config.allowed_to_leave.has_value() && !*config.allowed_to_leave;
                skiv::log::info(ipc_target, "", kv("organization_locked", locked));
                ipc_cache().with([&](IpcCacheData& c) { c.organization_locked = locked; });
            }
            callback(std::move(status), std::move(config), std::move(handle));
        });
}

// Turns each command into its request and reply handler. Every alternative of GuiCommand needs
// an overload here, or the visit does not compile.
class Dispatcher {
  public:
    // One Dispatcher is built per message and visited once, so each overload takes the handle
    // exactly once.
    Dispatcher(IpcHandle handle, ipc::IpcClient& client)
        : handle_(std::move(handle)), client_(client) {}

    void operator()(command::NewRegistration c) {
        simple("NewRegistration", std::move(c.callback),
               ipc::IpcRequest::make<Kind::NewRegistration>());
    }
    void operator()(command::SetAlwaysOnTrue c) {
        simple("SetAlwaysOn(true)", std::move(c.callback), ipc::IpcRequest::set_always_on(true));
    }
    void operator()(command::SetAlwaysOnFalse c) {
        simple("SetAlwaysOn(false)", std::move(c.callback), ipc::IpcRequest::set_always_on(false));
    }
    void operator()(command::GetDaemonStatus c) {
        info("GetDaemonStatus");
        send(on_status_response(std::move(c.callback), take_handle()),
             ipc::IpcRequest::make<Kind::GetDaemonStatus>());
    }
    void operator()(command::ResetSettings c) {
        simple("ResetSettings", std::move(c.callback),
               ipc::IpcRequest::make<Kind::ResetSettings>());
    }
    void operator()(command::GetOrganization c) {
        info("GetOrganization");
        send(on_organization_response(std::move(c.callback), take_handle()),
             ipc::IpcRequest::make<Kind::GetOrganization>());
    }
    void operator()(command::GetAppSettings c) {
        info("GetAppSettings");
        send(on_app_settings_response(std::move(c.callback), take_handle()),
             ipc::IpcRequest::make<Kind::GetAppSettings>());
    }
    void operator()(command::SetMode c) {
        info(fmt::format("SetMode operation_mode: {}", settings::service_mode_name(c.mode)));
        send(status_handler("SetMode", std::move(c.callback), take_handle()),
             ipc::IpcRequest::set_mode(c.mode));
    }
    void operator()(command::GetVirtualNetworks c) {
        info("GetVirtualNetworks");
        send(on_virtual_networks_response(std::move(c.callback), take_handle()),
             ipc::IpcRequest::make<Kind::GetVirtualNetworks>());
    }
    void operator()(command::SetVirtualNetwork c) {
        info(fmt::format("SetVirtualNetwork virtual_network: {}", skiv::debug_str(c.id)));
        send(status_handler("SetVirtualNetwork", std::move(c.callback), take_handle()),
             ipc::IpcRequest::set_virtual_network(std::move(c.id)));
    }
    void operator()(command::GetSupportUrl c) {
        info("GetSupportUrl");
        send(on_support_url_response(std::move(c.callback), take_handle()),
             ipc::IpcRequest::make<Kind::GetSupportUrl>());
    }

  private:
    using Kind = ipc::IpcRequest::Kind;

    static void info(std::string_view text) { skiv::log::info(ipc_target, text); }
    // Moves the handle out of handle_. This is sound because each Dispatcher serves exactly one
    // command.
    IpcHandle take_handle() { return std::move(handle_); }
    void send(Callback callback, ipc::IpcRequest request) {
        ipc::send_request(client_, std::move(callback), std::move(request));
    }
    // A command whose reply is a bare status, logged under its label.
    void simple(std::string_view label, StatusCallback callback, ipc::IpcRequest request) {
        // The label is logged when the request is sent, and again with the status when the reply
        // arrives.
        info(label);
        send(status_handler(label, std::move(callback), take_handle()), std::move(request));
    }

    IpcHandle handle_;
    ipc::IpcClient& client_;
};

}  // namespace

// ---- Senders --------------------------------------------------------------------------------

void send_new_registration(const IpcHandle& h, StatusCallback cb) {
    // The switch turned on starts a chain (registration, then connect) of its own generation.
    switch_chosen_on = true;
    // Pre-increment gives each turn of the switch to on a fresh nonzero number (1 for the first),
    // which the reply handles carry on to the chain's connect.
    queue(h, command::NewRegistration{std::move(cb)}, ++switch_generation);
}
void send_connect(const IpcHandle& h, StatusCallback cb) {
    // Queued with generation 0, so the connect takes the handle's generation. A connect sent from
    // a registration reply is tied to that chain; one sent with a handle whose generation is 0 is
    // never dropped.
    queue(h, command::SetAlwaysOnTrue{std::move(cb)});
}
void send_disconnect(const IpcHandle& h, StatusCallback cb) {
    // Set before the command is queued: a chain's connect dispatched after it is stale.
    switch_chosen_on = false;
    queue(h, command::SetAlwaysOnFalse{std::move(cb)});
}
void send_get_daemon_status(const IpcHandle& h) {
    // The reply is only logged, by on_status_response.
    queue(h, command::GetDaemonStatus{ignore_ipc_reply});
}
void send_reset_settings(const IpcHandle& h, StatusCallback cb) {
    queue(h, command::ResetSettings{std::move(cb)});
}
void send_get_organization(const IpcHandle& h, TextCallback cb) {
    queue(h, command::GetOrganization{std::move(cb)});
}
void send_get_app_settings(const IpcHandle& h, SettingsCallback cb) {
    queue(h, command::GetAppSettings{std::move(cb)});
}
void send_set_mode(const IpcHandle& h, settings::ServiceMode mode, StatusCallback cb) {
    queue(h, command::SetMode{mode, std::move(cb)});
}
void send_get_virtual_networks(const IpcHandle& h, TextCallback cb) {
    queue(h, command::GetVirtualNetworks{std::move(cb)});
}
void send_set_virtual_network(const IpcHandle& h, std::string id, StatusCallback cb) {
    queue(h, command::SetVirtualNetwork{std::move(id), std::move(cb)});
}
void send_get_support_url(const IpcHandle& h, TextCallback cb) {
    queue(h, command::GetSupportUrl{std::move(cb)});
}

void ignore_ipc_reply(IpcStatus, IpcHandle) {}

void log_ipc_result(const IpcStatus& status, std::string_view fn_name) {
    // Success is logged at Info, any other status at Error.
    const auto level = is_success(status) ? skiv::log::Level::Info : skiv::log::Level::Error;
    skiv::log::event(level, ipc_target, "", kv("status", status), kv("fn_name", fn_name));
}

void dispatch_ipc_command(IpcHandle handle, ipc::IpcClient& client, GuiCommandMessage message) {
    // A chain's connect would undo a later turn off. While the latest choice is on, any chain's
    // connect serves it: a later chain's registration may yet fail.
    if (std::holds_alternative<command::SetAlwaysOnTrue>(message.command) &&
        message.switch_generation != 0 && !switch_chosen_on.load()) {
        skiv::log::debug(ipc_target,
                         "Dropping SetAlwaysOn(true): the switch was turned off since its chain "
                         "began");
        return;
    }
    // Reply handlers get the handle marked with this generation, so commands they queue with
    // generation 0 join the same chain.
    handle.switch_generation = message.switch_generation;
    std::visit(Dispatcher(std::move(handle), client), std::move(message.command));
}

// ---- Cache and text -------------------------------------------------------------------------

IpcCache& ipc_cache() {
    // A function-local static is built on first use, and C++11 makes that initialization
    // thread-safe.
    static IpcCache cache;
    return cache;
}

// A null pointer gives an empty string.
std::string convert_reply_text(const char* text) {
    if (text == nullptr) return {};
    const std::string_view in(text);
    std::string out;
    out.reserve(in.size());
    const char* end = nullptr;
    std::string_view rest = in;
    // g_utf8_validate stops at the first invalid byte; each maximal invalid part becomes U+FFFD.
    while (!rest.empty()) {
        // When validation fails, end points at the first invalid byte, and the valid part before
        // it is copied unchanged.
        if (g_utf8_validate(rest.data(), static_cast<gssize>(rest.size()), &end)) {
            out.append(rest);
            break;
        }
        const auto valid = static_cast<std::size_t>(end - rest.data());
        out.append(rest.substr(0, valid));
        out.append("\xEF\xBF\xBD");
        rest.remove_prefix(valid);
        // Skip the longest prefix that could still have begun a valid sequence.
        const auto b = static_cast<unsigned char>(rest[0]);
        // Example: for a remainder of 0xE2 0x82 at the end of the text, b is 0xE2 so len is 3. The
        // byte 0x82 lies between lo and hi, so skip reaches 2, and the loop then stops at the end
        // of the text. Both bytes become a single replacement. A lone 0x80 has len 1, so one byte
        // is skipped.
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        unsigned char lo = 0x80, hi = 0xBF;
        // These lead bytes get narrower bounds on the second byte, as UTF-8 rules out overlong
        // forms, surrogates and code points above U+10FFFF.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        // Bytes that can never begin a valid sequence are skipped one at a time.
        if (b < 0xC2 || b > 0xF4) len = 1;
        std::size_t skip = 1;
        for (; skip < len && skip < rest.size(); ++skip) {
            const auto c = static_cast<unsigned char>(rest[skip]);
            if (c < (skip == 1 ? lo : 0x80) || c > (skip == 1 ? hi : 0xBF)) break;
        }
        rest.remove_prefix(skip);
    }
    return out;
}

std::string trim_unicode(std::string_view text) {
    auto is_space = [](gunichar c) {
        // Unicode White_Space.
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    };
    // Stepping with g_utf8_get_char and g_utf8_prev_char assumes valid UTF-8, which
    // convert_reply_text's output is. Text made only of spaces comes out empty because the two
    // ends meet; a space, "ab" and U+00A0 trim to "ab".
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_prev_char(end);
        if (!is_space(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return std::string(begin, end);
}

// ---- Support URL ----------------------------------------------------------------------------

std::string check_support_url(std::string url) {
    skiv::log::info(ipc_target, fmt::format("Check support_url {}", skiv::debug_str(url)));
    // An empty string stays empty, meaning there is no support URL.
    if (url.empty()) return url;
    auto parsed = skiv::url::parse(url);
    if (parsed.ok()) {
        const std::string scheme(parsed->scheme());
        // Only these three schemes pass; a URL that parses with any other scheme is logged and
        // dropped.
        if (scheme == "https" || scheme == "http" || scheme == "mailto") return url;
        skiv::log::error(ipc_target,
                         fmt::format("support_url has invalid scheme {}", skiv::debug_str(scheme)));
        return {};
    }
    if (parsed.error() == skiv::url::ParseError::RelativeUrlWithoutBase) {
        skiv::log::warn(ipc_target, "ParseError::RelativeUrlWithoutBase)");
        url = "https://" + url;
        if (!skiv::url::parse(url).ok()) {
            skiv::log::error(ipc_target,
                             fmt::format("Invalid modified support_url {}", skiv::debug_str(url)));
            return {};
        }
        skiv::log::info(ipc_target, fmt::format("Fixed support_url {}", skiv::debug_str(url)));
        return url;
    }
    // Any other parse error is logged, and the URL is returned as it was.
    skiv::log::error(ipc_target,
                     fmt::format("support_url error: {}", skiv::url::error_name(parsed.error())));
    return url;
}

// ---- Forwarders -----------------------------------------------------------------------------

void forward_daemon_status(const GlibSender<DaemonStatusMessage>& sender, const IpcHandle& handle,
                           primitives::DaemonStatus status) {
    skiv::log::info(ipc_target, "Received status", kv("status", status));
    // The result of send, false once the GTK side's receiver is gone, is not checked.
    sender.send(DaemonStatusMessage{std::move(status), handle});
}

void forward_transient_update(CallbackErrorChannel& errors,
                              const GlibSender<TransientUpdateMessage>& sender,
                              const IpcHandle& handle, ipc::TransientUpdate update) {
    skiv::log::info(ipc_target, "Received update", kv("update", update));
    // Never waits: a full channel means the loop was already told, a closed one that the pass
    // is over.
    if (update.kind() == ipc::TransientUpdate::Kind::IpcError) errors.try_send();
    sender.send(TransientUpdateMessage{std::move(update), handle});
}

// A one-slot signal: the first send after a receive sets full_ and rings the wakeup. Later sends
// return false until try_receive empties the slot, and after close every send returns false.
bool CallbackErrorChannel::try_send() {
    std::lock_guard lock(mutex_);
    if (full_ || closed_) return false;
    full_ = true;
    if (wakeup_) wakeup_->ring();
    return true;
}

bool CallbackErrorChannel::try_receive() {
    std::lock_guard lock(mutex_);
    // Reports whether a signal was waiting and empties the slot in the same step.
    return std::exchange(full_, false);
}

void CallbackErrorChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// ---- Reconnect loop -------------------------------------------------------------------------

std::atomic<bool> IPC_ERROR{false};

void set_ipc_error(bool value) {
    // Relaxed order, since the flag orders no other memory.
    IPC_ERROR.store(value, std::memory_order_relaxed);
}

namespace {

using PassResult = Result<Ok, net::IoError>;

net::IoError other_error(std::string text) {
    return net::IoError::custom(net::ErrorKind::Other, std::move(text));
}

std::size_t random_start() {
    // Each thread seeds its own generator once, from random_device.
    thread_local std::minstd_rand rng{std::random_device{}()};
    // Picks 0, 1 or 2 with equal chance, so no source is always polled first.
    return std::uniform_int_distribution<std::size_t>(0, 2)(rng);
}

// How the client task ended, as the pass reports it.
PassResult task_result(const ipc::IpcTaskOutcome& outcome) {
    // The outer result fails when the task ended abnormally, which is logged as a panic; the inner
    // one carries the error the task itself returned.
    if (!outcome.ok()) {
        skiv::log::error(ipc_target, "IPC task panicked", kv("err", outcome.error()));
        return Err{other_error("Panic in IPC task")};
    }
    if (!outcome.value().ok()) {
        skiv::log::warn(ipc_target, "IPC task failed", kv("err", outcome.value().error()));
        return Err{outcome.value().error()};
    }
    return Ok{};
}

// Serves one connection until it ends. Every source rings the command channel's wakeup, so the
// loop sleeps on that alone and polls the three sources from a random start when woken; nothing is
// taken from a source unless its outcome is acted on. A client that is ending takes no command:
// the command stays queued for the next connection while the loop waits for the task's end.
asio::awaitable<PassResult> serve(IpcHandle& handle, ipc::IpcClient& client,
                                  CommandReceiver<GuiCommandMessage>& commands,
                                  CallbackErrorChannel& errors) {
    // Each round polls the three sources in rotation from start; with start 2, it checks errors,
    // then commands, then the task. A dispatched command ends the round at once, and the next
    // round begins without waiting. A full channel is therefore drained one command per round,
    // with the task and the error slot still checked in between.
    for (;;) {
        const std::size_t start = random_start();
        bool dispatched = false;
        for (std::size_t i = 0; i < 3 && !dispatched; ++i) {
            switch ((start + i) % 3) {
                case 0:
                    // Taken and queued while the connection can't end in between.
                    client.while_taking_requests([&] {
                        if (auto message = commands.try_receive()) {
                            dispatch_ipc_command(handle, client, std::move(*message));
                            dispatched = true;
                        }
                    });
                    break;
                case 1:
                    if (client.task().finished())
                        co_return task_result(co_await client.task().wait());
                    break;
                case 2:
                    if (errors.try_receive()) {
                        skiv::log::error(ipc_target, "Callback received IPC error");
                        co_return Err{other_error("Callback IPC error")};
                    }
                    break;
            }
        }
        // Sleeps only when no command was taken; all three sources ring this wakeup.
        if (!dispatched) co_await commands.wakeup().wait();
    }
}

// `unwritten`: requests that earlier connections never wrote, oldest first. They go out before any
// command still in the channel, and what this connection leaves unwritten is added to them.
asio::awaitable<PassResult> run_pass(IpcHandle handle, CommandReceiver<GuiCommandMessage>& commands,
                                     std::vector<ipc::QueuedRequest>& unwritten,
                                     const std::function<void(bool)>& set_error,
                                     const asio::any_io_executor& workers) {
    // A failed connect is returned as an error, and ipc_loop then waits a second before the next
    // pass.
    auto connected = co_await ipc::new_ipc_client(workers, net::ipc_socket_name());
    if (!connected.ok()) co_return Err{std::move(connected).error()};
    ipc::IpcClient client = std::move(connected).value();

    const Wakeup wakeup = commands.wakeup();
    // Shared with the updates callback the client holds; after close below, signals from it return
    // false.
    auto errors = std::make_shared<CallbackErrorChannel>(wakeup);
    ipc::set_updates_callback(
        client, [errors, sender = handle.updates_sender, handle](ipc::TransientUpdate u) {
            forward_transient_update(*errors, sender, handle, std::move(u));
        });
    ipc::set_status_callback(client,
                             [sender = handle.status_sender, handle](primitives::DaemonStatus s) {
                                 forward_daemon_status(sender, handle, std::move(s));
                             });
    // Cleared only once the socket is connected and both push callbacks are in place.
    set_error(false);
    // The end of the client task wakes the loop as well.
    client.task().on_finish([wakeup] { wakeup.ring(); });
    // The daemon never saw a byte of them, so sending them now can't run them twice. Kept when
    // this connection is already ending.
    client.while_taking_requests([&] {
        for (auto& r : unwritten)
            ipc::send_request(client, std::move(r.callback), std::move(r.request));
        // Cleared inside the lambda, so a client that is already ending leaves the list untouched
        // for the next pass.
        unwritten.clear();
    });

    PassResult result = co_await serve(handle, client, commands, *errors);
    // Later signals find the channel closed; the client's drop releases both forwarders.
    errors->close();
    // Appended after any requests still in the list, which keeps the list oldest first.
    for (auto& r : client.take_unwritten()) unwritten.push_back(std::move(r));
    co_return result;
}

}  // namespace

asio::awaitable<void> ipc_loop(IpcHandle handle, CommandReceiver<GuiCommandMessage> commands,
                               std::function<void(bool)> set_error, asio::any_io_executor workers) {
    // One timer is reused for every pause between passes.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::vector<ipc::QueuedRequest> unwritten;
    for (;;) {
        PassResult result = co_await run_pass(handle, commands, unwritten, set_error, workers);
        // A clean end of the client starts a new pass at once, with no pause and no error flag.
        if (result.ok()) {
            skiv::log::info(ipc_target, "IPC client is shut down");
            continue;
        }
        skiv::log::error(ipc_target, "IPC error - sleeping and re-trying",
                         kv("err", result.error()));
        // The flag stays set through the pause and is cleared by the next pass that connects.
        set_error(true);
        pause.expires_after(std::chrono::seconds(1));
        asio::error_code ec;
        // redirect_error stores a failed wait in ec instead of throwing; ec is never read, so the
        // loop retries either way.
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace skiv::gui
