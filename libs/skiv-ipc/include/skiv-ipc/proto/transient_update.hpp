#pragma once
// The daemon's unasked notices of passing events; `IpcError` is also raised by the IPC client.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace skiv::json {
class Value;
}

namespace skiv::ipc {

struct ClientNotification {
    std::string title;
    std::string msg;
    std::string support_url;
    friend bool operator==(const ClientNotification&, const ClientNotification&) = default;
};

struct TransientUpdate {
    enum class Kind : std::uint8_t {
        IpcError,
        RegistrationInProgress,
        ConfigurationUpdated,
        MdmConfigurationUpdated,
        RotatingKey,
        ConnectionAttemptTimedOut,
        TrelkReauth,
        SettingsUpdated,
        CaptivePortalDetected,
        ClientNotification,
        LocalPolicyConfigurationsUpdated,
        SessionChange,
    };
    static constexpr std::size_t kind_count = static_cast<std::size_t>(Kind::SessionChange) + 1;

    Kind kind = Kind::IpcError;
    ClientNotification notification;  // ClientNotification only
    std::uint32_t session_id = 0;     // SessionChange only

    TransientUpdate() = default;
    TransientUpdate(Kind k) : kind(k) {}  // NOLINT: a variant without payload reads as its kind
    static TransientUpdate client_notification(ClientNotification n);
    static TransientUpdate session_change(std::uint32_t session_id);

    friend bool operator==(const TransientUpdate&, const TransientUpdate&) = default;
};

bool read_value(json::Value v, TransientUpdate& out);

// The JSON name, which is also the log name.
std::string_view transient_update_name(TransientUpdate::Kind kind);
// The log form of an update.
std::string transient_update_debug(const TransientUpdate& update);

}  // namespace skiv::ipc

template <>
struct fmt::formatter<skiv::ipc::TransientUpdate> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::TransientUpdate& v, format_context& ctx) const;
};
