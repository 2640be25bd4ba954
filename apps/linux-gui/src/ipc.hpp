#pragma once
// The GUI side of the daemon link: the command senders that windows call from any thread, the
// dispatcher that turns a command into a request on the current connection, the reply handlers
// with the cache they fill, the forwarders of the daemon's pushes, and the reconnect loop.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc_types.hpp"
#include "skiv-ipc/client.hpp"

namespace skiv::gui {

inline constexpr std::string_view ipc_target = "skiv_taskbar::ipc";

// ---- Commands -------------------------------------------------------------------------------

void send_new_registration(const IpcHandle& handle, StatusCallback callback);
void send_connect(const IpcHandle& handle, StatusCallback callback);
void send_disconnect(const IpcHandle& handle, StatusCallback callback);
void send_get_daemon_status(const IpcHandle& handle);
void send_reset_settings(const IpcHandle& handle, StatusCallback callback);
void send_get_organization(const IpcHandle& handle, TextCallback callback);
void send_get_app_settings(const IpcHandle& handle, SettingsCallback callback);
void send_set_mode(const IpcHandle& handle, settings::ServiceMode mode, StatusCallback callback);
void send_get_virtual_networks(const IpcHandle& handle, TextCallback callback);
void send_set_virtual_network(const IpcHandle& handle, std::string id, StatusCallback callback);
void send_get_support_url(const IpcHandle& handle, TextCallback callback);

// The result callback of GetDaemonStatus: the status reaches the windows as a push instead.
void ignore_ipc_reply(ipc::IpcStatus status, IpcHandle handle);

// Logs the command, builds its request and reply handler, and queues both on the client.
void dispatch_ipc_command(IpcHandle handle, ipc::IpcClient& client, GuiCommandMessage message);

// INFO on Success, ERROR otherwise, with the fields status and fn_name.
void log_ipc_result(const ipc::IpcStatus& status, std::string_view fn_name);

// ---- Cache ----------------------------------------------------------------------------------

// What the daemon last reported; kept across lost connections.
struct IpcCacheData {
    std::string organization;
    std::string support_url;
    std::optional<ipc::VirtualNetworksList> virtual_networks;
    std::optional<settings::OperationMode> operation_mode;
    bool onboarding = false;
    bool switch_locked = false;
    bool organization_locked = false;
};

class IpcCache {
  public:
    // Runs f on the data under the lock; keep f short.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(data_);
    }

  private:
    std::mutex mutex_;
    IpcCacheData data_;
};

// IPC_CACHE.
IpcCache& ipc_cache();

// Reply text as the handlers take it: the bytes up to the NUL, invalid UTF-8 replaced by U+FFFD.
std::string convert_reply_text(const char* text);
// The daemon did what it was asked.
bool is_success(const ipc::IpcStatus& status);
// Without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

// The support URL as it is cached: checked, repaired when it lacks a scheme, or emptied. Logs
// each step.
std::string check_support_url(std::string url);

// ---- Push forwarders ------------------------------------------------------------------------

// callback_error_channel: room for one bare signal from the forwarders to the loop. Sending never
// waits: a full channel means the loop was already told, a closed one that the pass is over.
class CallbackErrorChannel {
  public:
    // `wakeup` is rung on every signal that is kept.
    explicit CallbackErrorChannel(std::optional<Wakeup> wakeup = std::nullopt)
        : wakeup_(std::move(wakeup)) {}

    bool try_send();     // any thread
    bool try_receive();  // takes the signal when there is one
    void close();

  private:
    std::mutex mutex_;
    bool full_ = false;
    bool closed_ = false;
    std::optional<Wakeup> wakeup_;
};

void forward_daemon_status(const GlibSender<DaemonStatusMessage>& sender, const IpcHandle& handle,
                           primitives::DaemonStatus status);
void forward_transient_update(CallbackErrorChannel& errors,
                              const GlibSender<TransientUpdateMessage>& sender,
                              const IpcHandle& handle, ipc::TransientUpdate update);

// ---- Reconnect loop -------------------------------------------------------------------------

// IPC_ERROR: raised while the daemon can't be reached; written only by ipc_loop.
extern std::atomic<bool> IPC_ERROR;
void set_ipc_error(bool value);

// One connection per pass, for ever: connects, installs the forwarders, serves commands until the
// connection ends, then reconnects at once (clean end) or after one second (error). Runs on the
// main thread's executor; the client's tasks run on `workers`.
asio::awaitable<void> ipc_loop(IpcHandle handle, CommandReceiver<GuiCommandMessage> commands,
                               std::function<void(bool)> set_error, asio::any_io_executor workers);

}  // namespace skiv::gui
