/*
 * Declares the result codes a daemon request can end with. IpcStatusKind names the codes, and
 * IpcStatusUnion pairs each one with its payload. Most codes carry std::monostate; ApiError,
 * AdminOverride, TargetApi, FailedToStartPcap and FailedToGenerateOverrideCode carry data, and
 * IpcStatus has a named builder for each of those five. The free functions read a status from
 * JSON, give its JSON and log names, its user message and its debug form, and compare two
 * statuses. The fmt formatters route logging through these out-of-line functions.
 */
#pragma once
// Result codes of daemon requests: the payload of the `ipc_status` reply.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/kind_union.hpp"

namespace skiv::json {
// Only declared here, so the readers below can name json::Value in their signatures without
// including the JSON reader; their definitions need the full type.
class Value;
}

namespace skiv::ipc {

// Status code of the failed call to the SKIV API, when there was one.
struct IpcApiStatusCode {
    // Under the defaulted equality, an empty code and a present code compare unequal, and two
    // empty codes compare equal.
    std::optional<std::uint16_t> code;
    friend bool operator==(const IpcApiStatusCode&, const IpcApiStatusCode&) = default;
};

// Why an administrator override code was refused; each kind carries the seconds to wait
// (retry_in_secs for InvalidCode, duration_secs for RateLimited).
enum class AdminOverrideErrorKind : std::uint8_t { InvalidCode, RateLimited };
// Both payloads are std::uint64_t, so the type alone cannot tell the two refusals apart; only the
// kind does.
struct AdminOverrideError : KindUnion<AdminOverrideErrorKind, std::uint64_t, std::uint64_t> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::RateLimited) + 1);

    // Every alternative is std::uint64_t, so one lambda serves both kinds. For example,
    // RateLimited holding 30 and InvalidCode holding 30 both give 30, and the kind is lost here.
    std::uint64_t seconds() const {
        return std::visit([](std::uint64_t s) { return s; }, payload());
    }
};

// Stored unboxed as the TargetApi payload; its formatter takes it by value.
enum class TargetApiError : std::uint8_t { TargetApiTimeout, TooManyTargets };

// The payload of an `api_error` code.
struct IpcApiError {
    IpcApiStatusCode code;
    // Optional apart from the code, so a failure can carry a code with no text, text with no code,
    // or neither.
    std::optional<std::string> message;
    friend bool operator==(const IpcApiError&, const IpcApiError&) = default;
};

// Position is the link to the payload. A new code must get its payload at the same place in
// IpcStatusUnion, or every later code reads the wrong payload type.
enum class IpcStatusKind : std::uint8_t {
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

// Payload i belongs to kind i.
using IpcStatusUnion = KindUnion<IpcStatusKind,
                                 std::monostate,      // Success
                                 std::monostate,      // CriticalError
                                 IpcApiError,         // ApiError
                                 AdminOverrideError,  // AdminOverride
                                 TargetApiError,      // TargetApi
                                 std::monostate,      // MissingRegistration
                                 std::monostate,      // RegistrationMismatch
                                 std::monostate,      // InProgressRegistration
                                 std::monostate,      // RegistrationExists
                                 std::monostate,      // StringConversionError
                                 std::monostate,      // SkivNotConnected
                                 std::monostate,      // StorageError
                                 std::monostate,      // LimitReached
                                 std::monostate,      // NotFound
                                 std::monostate,      // AlreadyExists
                                 std::monostate,      // InvalidGatewayId
                                 std::monostate,      // InvalidUserData
                                 std::monostate,      // InvalidAccountType
                                 std::monostate,      // InvalidExcludedDomain
                                 std::monostate,      // InvalidJWT
                                 std::monostate,      // InvalidSsid
                                 std::monostate,      // InvalidVNetId
                                 std::monostate,      // NotAuthorized
                                 std::monostate,      // OtherError
                                 std::monostate,      // ApiErrorTooManyDevices
                                 std::monostate,      // ApiErrorInvalidClaim
                                 std::monostate,      // InvalidMTU
                                 std::monostate,      // LocalNetworkAccessAlreadyActive
                                 std::monostate,      // LocalNetworkRangeNotSupported
                                 std::monostate,      // SplitTunnelModeMismatch
                                 std::monostate,      // FailedToDetermineLocalNetwork
                                 std::monostate,      // ApiErrorInvalidRegistration
                                 std::monostate,      // FailedToSendLogFilterUpdate
                                 std::monostate,      // InvalidSkivConnectorToken
                                 std::monostate,      // FailedToSetInterfaceState
                                 std::monostate,      // Timeout
                                 std::string,         // FailedToStartPcap
                                 std::monostate,      // PcapNotRunning
                                 std::uint32_t,       // FailedToGenerateOverrideCode
                                 std::monostate       // NoDnsProxy
                                 >;

// Inherits the KindUnion constructors unchanged and adds only builders and compile-time checks.
struct IpcStatus : IpcStatusUnion {
    using KindUnion::KindUnion;
    // Catches a kind added without a payload, or a payload added without a kind.
    static_assert(kind_count == static_cast<std::size_t>(Kind::NoDnsProxy) + 1);
    // Catches a payload list that was shifted but keeps the right length. Only the five codes that
    // carry data are pinned, so shifts among the monostate entries pass unnoticed.
    static_assert(std::is_same_v<payload_type<Kind::ApiError>, IpcApiError> &&
                  std::is_same_v<payload_type<Kind::AdminOverride>, AdminOverrideError> &&
                  std::is_same_v<payload_type<Kind::TargetApi>, TargetApiError> &&
                  std::is_same_v<payload_type<Kind::FailedToStartPcap>, std::string> &&
                  std::is_same_v<payload_type<Kind::FailedToGenerateOverrideCode>, std::uint32_t>);

    // One builder per code that carries data, each taking that code's payload type.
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
// Used by the response reader for the ipc_status payload; the bool result tells whether the value
// could be read.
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

// Deriving from the string_view formatter gives each specialization that formatter's parse step,
// so only format is declared here.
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
    // The enum is small, so it is passed by value rather than by reference.
    format_context::iterator format(skiv::ipc::TargetApiError v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::IpcStatus> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::IpcStatus& v, format_context& ctx) const;
};
