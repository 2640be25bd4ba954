#pragma once
// Result codes of daemon requests: the payload of the `ipc_status` reply.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skiv::json {
class Value;
}

namespace skiv::ipc {

// Status code of the failed call to the SKIV API, when there was one.
struct IpcApiStatusCode {
    std::optional<std::uint16_t> code;
    friend bool operator==(const IpcApiStatusCode&, const IpcApiStatusCode&) = default;
};

// Why an administrator override code was refused.
struct AdminOverrideError {
    enum class Kind : std::uint8_t { InvalidCode, RateLimited };
    Kind kind = Kind::InvalidCode;
    std::uint64_t seconds = 0;  // retry_in_secs or duration_secs
    friend bool operator==(const AdminOverrideError&, const AdminOverrideError&) = default;
};

enum class TargetApiError : std::uint8_t { TargetApiTimeout, TooManyTargets };

struct IpcStatus {
    enum class Kind : std::uint8_t {
        Success,
        CriticalError,
        ApiError,
        AdminOverride,
        TargetApi,
        MissingRegistration,
        RegistrationMismatch,
        InProgressRegistration,
        RegistrationExists,
        StringConversionError,
        SkivNotConnected,
        StorageError,
        LimitReached,
        NotFound,
        AlreadyExists,
        InvalidGatewayId,
        InvalidUserData,
        InvalidAccountType,
        InvalidExcludedDomain,
        InvalidJWT,
        InvalidSsid,
        InvalidVNetId,
        NotAuthorized,
        OtherError,
        ApiErrorTooManyDevices,
        ApiErrorInvalidClaim,
        InvalidMTU,
        LocalNetworkAccessAlreadyActive,
        LocalNetworkRangeNotSupported,
        SplitTunnelModeMismatch,
        FailedToDetermineLocalNetwork,
        ApiErrorInvalidRegistration,
        FailedToSendLogFilterUpdate,
        InvalidSkivConnectorToken,
        FailedToSetInterfaceState,
        Timeout,
        FailedToStartPcap,
        PcapNotRunning,
        FailedToGenerateOverrideCode,
        NoDnsProxy,
    };
    static constexpr std::size_t kind_count = static_cast<std::size_t>(Kind::NoDnsProxy) + 1;

    // Only the payload of `kind` is meaningful; the others keep their defaults.
    Kind kind = Kind::Success;
    IpcApiStatusCode api_code;                                     // ApiError
    std::optional<std::string> api_message;                        // ApiError
    AdminOverrideError admin_override;                             // AdminOverride
    TargetApiError target_api = TargetApiError::TargetApiTimeout;  // TargetApi
    std::string pcap_error;                                        // FailedToStartPcap
    std::uint32_t override_limit_secs = 0;                         // FailedToGenerateOverrideCode

    IpcStatus() = default;
    IpcStatus(Kind k) : kind(k) {}  // NOLINT: a code without payload reads naturally as its kind

    static IpcStatus api_error(IpcApiStatusCode code, std::optional<std::string> message);
    static IpcStatus admin_override_error(AdminOverrideError error);
    static IpcStatus target_api_error(TargetApiError error);
    static IpcStatus failed_to_start_pcap(std::string text);
    static IpcStatus failed_to_generate_override_code(std::uint32_t secs);
};

// Readers of the JSON forms (used by the response reader).
bool read_value(json::Value v, IpcApiStatusCode& out);
bool read_value(json::Value v, AdminOverrideError& out);
bool read_value(json::Value v, TargetApiError& out);
bool read_value(json::Value v, IpcStatus& out);

// JSON name (snake case) and log name of a code.
std::string_view ipc_status_json_name(IpcStatus::Kind kind);
std::string_view ipc_status_name(IpcStatus::Kind kind);

// The user message of a code.
std::string ipc_status_message(const IpcStatus& status);
// The log form of a code.
std::string ipc_status_debug(const IpcStatus& status);
// Same code and, for codes with payload, the same payload.
bool ipc_status_eq(const IpcStatus& a, const IpcStatus& b);

}  // namespace skiv::ipc

template <>
struct fmt::formatter<skiv::ipc::IpcApiStatusCode> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::IpcApiStatusCode& v,
                                    format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::AdminOverrideError> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::AdminOverrideError& v,
                                    format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::TargetApiError> : fmt::formatter<std::string_view> {
    format_context::iterator format(skiv::ipc::TargetApiError v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::IpcStatus> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::IpcStatus& v, format_context& ctx) const;
};
