#pragma once
// The daemon's unasked notices of passing events; `IpcError` is also raised by the IPC client.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/kind_union.hpp"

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

enum class TransientUpdateKind : std::uint8_t {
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

// Payload i belongs to kind i; SessionChange carries the session id.
using TransientUpdateUnion = KindUnion<TransientUpdateKind,
                                       std::monostate,      // IpcError
                                       std::monostate,      // RegistrationInProgress
                                       std::monostate,      // ConfigurationUpdated
                                       std::monostate,      // MdmConfigurationUpdated
                                       std::monostate,      // RotatingKey
                                       std::monostate,      // ConnectionAttemptTimedOut
                                       std::monostate,      // TrelkReauth
                                       std::monostate,      // SettingsUpdated
                                       std::monostate,      // CaptivePortalDetected
                                       ClientNotification,  // ClientNotification
                                       std::monostate,      // LocalPolicyConfigurationsUpdated
                                       std::uint32_t        // SessionChange
                                       >;

struct TransientUpdate : TransientUpdateUnion {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::SessionChange) + 1);
    static_assert(std::is_same_v<payload_type<Kind::ClientNotification>, ClientNotification> &&
                  std::is_same_v<payload_type<Kind::SessionChange>, std::uint32_t>);

    static TransientUpdate client_notification(ClientNotification n);
    static TransientUpdate session_change(std::uint32_t session_id);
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
