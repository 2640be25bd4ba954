/*
 * Defines the tagged unions that describe the daemon's connection state: disconnected with a
 * reason, connecting at a stage, connected, or unable with a reason, several of which carry a
 * payload. Each union is a KindUnion whose alternatives are listed in the order of its kind enum,
 * and a static_assert ties kind_count to the last enumerator. The read_value overloads parse the
 * externally tagged JSON, the name functions give the shared JSON and log names, and the
 * formatters and daemon_status_debug render values for logs.
 */
#pragma once
// How the daemon's connection stands, as it pushes it in `status` replies.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/kind_union.hpp"
#include "json/net_types.hpp"
#include "skiv-settings/types.hpp"

namespace skiv::json {
class Value;
}

namespace skiv::primitives {

using SocketAddr = skiv::json::SocketAddr;
using IpNetwork = skiv::json::IpNetwork;

// DisconnectReason lists its alternatives in this order, with its two std::string entries at
// InternalDNSError and InternalTunnelError. Reordering here means reordering there too.
enum class DisconnectReasonKind : std::uint8_t {
    Manual,
    DisabledForWiFi,
    DisabledForEthernet,
    DisabledForNetwork,
    DisabledByOverride,
    Paused,
    InternalDNSError,
    InternalTunnelError,
    // Carries no text, unlike the two internal errors before it.
    InternalmTLSError,
    SettingsChanged,
    RegistrationChanged,
    EmergencyDisconnect,
};

// The two internal errors carry the daemon's error text.
struct DisconnectReason
    : KindUnion<DisconnectReasonKind, std::monostate, std::monostate, std::monostate,
                std::monostate, std::monostate, std::monostate, std::string, std::string,
                std::monostate, std::monostate, std::monostate, std::monostate> {
    using KindUnion::KindUnion;
    // Keeps kind_count equal to the enumerator count, so a new reason needs an alternative added
    // to the list above.
    static_assert(kind_count == static_cast<std::size_t>(Kind::EmergencyDisconnect) + 1);
};

// In ConnectingStage, PerformingHappyEyeballs carries a pair of socket addresses and
// EstablishingConnection carries one address. Every other stage carries nothing.
enum class ConnectingStageKind : std::uint8_t {
    InitializingSettings,
    CheckingNetwork,
    PerformingHappyEyeballs,
    EstablishingConnection,
    InitializingTunnelInterface,
    ConfiguringInitialFirewall,
    SettingRoutes,
    ConfiguringFirewallRules,
    CheckingForRouteToDnsEndpoint,
    ConfiguringLocalSockets,
    ConfiguringLocalDnsProxy,
    ApplyingDnsSettings,
    ConfiguringForwardProxy,
    PerformingConnectivityChecks,
    ValidatingDnsConfiguration,
    ValidatingProxyConfiguration,
    EnsuringMtlsIdentity,
};

// Happy eyeballs races two addresses; establishing the connection names the one that won.
struct ConnectingStage : KindUnion<ConnectingStageKind, std::monostate, std::monostate,
                                   std::pair<SocketAddr, SocketAddr>, SocketAddr, std::monostate,
                                   std::monostate, std::monostate, std::monostate, std::monostate,
                                   std::monostate, std::monostate, std::monostate, std::monostate,
                                   std::monostate, std::monostate, std::monostate, std::monostate> {
    using KindUnion::KindUnion;
    // Fails to compile if a stage is added without a matching alternative.
    static_assert(kind_count == static_cast<std::size_t>(Kind::EnsuringMtlsIdentity) + 1);
};

// This is the payload of UnableReason's RegistrationMissing kind.
enum class RegistrationMissingReason : std::uint8_t {
    ComplianceEnvironmentMismatch,
    ServiceTokenMismatch,
    AuthMethodMismatch,
    ApiMismatch,
    AccountMismatch,
    Revoked,
    ManualDeletion,
};

// This is the payload of ConnectivityCheckFailed.
enum class ConnectivityCheckFailure : std::uint8_t {
    TLSInterceptionDetected,
    HostUnreachable,
    DNSLookupFailed,
    Unknown,
};

// Names the resource that ran short, as the payload of InsufficientSystemResource.
enum class SystemResourceKind : std::uint8_t { FileDescriptor, Memory, Disk };

// A split-configuration entry: a network and its optional note.
using SplitIpRule = settings::IpRule;

struct FailedToExcludeLan {
    IpNetwork lan{};
    friend bool operator==(const FailedToExcludeLan&, const FailedToExcludeLan&) = default;
};

// Unlike FailedToExcludeLan, this shape also carries the split rule that includes the LAN.
struct IncludedLan {
    IpNetwork lan{};
    SplitIpRule rule;
    friend bool operator==(const IncludedLan&, const IncludedLan&) = default;
};

// These two shapes are carried as the payload of UnableReason's ConflictingNetwork kind.
enum class InvalidSplitConfigIpRuleKind : std::uint8_t { FailedToExcludeLan, IncludedLan };

struct InvalidSplitConfigIpRule
    : KindUnion<InvalidSplitConfigIpRuleKind, FailedToExcludeLan, IncludedLan> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::IncludedLan) + 1);
};

struct Port53Bound {
    std::vector<std::string> offending_processes;
    friend bool operator==(const Port53Bound&, const Port53Bound&) = default;
};

struct TLSInterceptionBlockingDOH {
    std::string gateway_url;
    friend bool operator==(const TLSInterceptionBlockingDOH&,
                           const TLSInterceptionBlockingDOH&) = default;
};

// Seven of these kinds carry a payload in UnableReason, ranging from a missing-registration reason
// and check failures to a process list, a gateway URL, a resource kind and an invalid split rule.
// The other five carry nothing.
enum class UnableReasonKind : std::uint8_t {
    NoNetwork,
    RegistrationMissing,
    FailedToSetMtls,
    ConnectivityCheckFailed,
    Port53Bound,
    TLSInterceptionBlockingDOH,
    HappyEyeballsFailed,
    LocalPolicyFileFailedToParse,
    CaptivePortalTimedOut,
    InsufficientSystemResource,
    ConflictingNetwork,
    FailedToReadSystemDNSConfig,
};

struct UnableReason
    : KindUnion<UnableReasonKind, std::monostate, RegistrationMissingReason, std::monostate,
                ConnectivityCheckFailure, Port53Bound, TLSInterceptionBlockingDOH, std::monostate,
                std::monostate, std::monostate, SystemResourceKind, InvalidSplitConfigIpRule,
                std::monostate> {
    using KindUnion::KindUnion;
    // Fails to compile if a reason is added without a matching alternative.
    static_assert(kind_count == static_cast<std::size_t>(Kind::FailedToReadSystemDNSConfig) + 1);
};

// Connected is the only status with no payload.
enum class DaemonStatusKind : std::uint8_t { Disconnected, Connecting, Connected, Unable };

struct DaemonStatus
    : KindUnion<DaemonStatusKind, DisconnectReason, ConnectingStage, std::monostate, UnableReason> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::Unable) + 1);

    // Defaults to Connected because it is the one kind that needs no payload, so a default
    // DaemonStatus reads as connected until it is assigned.
    DaemonStatus() : KindUnion(in_kind<Kind::Connected>) {}
    // A reason or stage reads as the status that carries it.
    DaemonStatus(DisconnectReason r)  // NOLINT(google-explicit-constructor)
        : KindUnion(in_kind<Kind::Disconnected>, std::move(r)) {}
    // Lets a stage stand wherever a DaemonStatus is expected. For example, CheckingNetwork becomes
    // Connecting(CheckingNetwork).
    DaemonStatus(ConnectingStage s)  // NOLINT(google-explicit-constructor)
        : KindUnion(in_kind<Kind::Connecting>, std::move(s)) {}
    // The three payload types are distinct, so these implicit conversions never compete for the
    // same argument.
    DaemonStatus(UnableReason r)  // NOLINT(google-explicit-constructor)
        : KindUnion(in_kind<Kind::Unable>, std::move(r)) {}
};

// Readers of the externally tagged JSON forms; every failure fails the whole document.
bool read_value(json::Value v, DaemonStatus& out);
bool read_value(json::Value v, DisconnectReason& out);
bool read_value(json::Value v, ConnectingStage& out);
bool read_value(json::Value v, UnableReason& out);
bool read_value(json::Value v, RegistrationMissingReason& out);
bool read_value(json::Value v, ConnectivityCheckFailure& out);
bool read_value(json::Value v, SystemResourceKind& out);
bool read_value(json::Value v, InvalidSplitConfigIpRule& out);

// Names, which are both the JSON and the log names.
std::string_view daemon_status_name(DaemonStatus::Kind kind);
std::string_view disconnect_reason_name(DisconnectReason::Kind kind);
std::string_view connecting_stage_name(ConnectingStage::Kind kind);
std::string_view unable_reason_name(UnableReason::Kind kind);
std::string_view registration_missing_reason_name(RegistrationMissingReason v);
std::string_view connectivity_check_failure_name(ConnectivityCheckFailure v);
std::string_view system_resource_kind_name(SystemResourceKind v);
std::string_view invalid_split_config_ip_rule_name(InvalidSplitConfigIpRule::Kind kind);

// The log form of a status, as in Unable(ConnectivityCheckFailed(HostUnreachable)).
std::string daemon_status_debug(const DaemonStatus& status);

}  // namespace skiv::primitives

#define SKIV_PRIMITIVES_FORMATTER(T)                                                              \
    template <>                                                                                   \
    struct fmt::formatter<skiv::primitives::T> : fmt::formatter<std::string_view> {               \
        format_context::iterator format(const skiv::primitives::T& v, format_context& ctx) const; \
    };
// Every type with a read_value reader also gets a formatter here. The macro is undefined after the
// list so it does not leak into files that include this header.
SKIV_PRIMITIVES_FORMATTER(DaemonStatus)
SKIV_PRIMITIVES_FORMATTER(DisconnectReason)
SKIV_PRIMITIVES_FORMATTER(ConnectingStage)
SKIV_PRIMITIVES_FORMATTER(UnableReason)
SKIV_PRIMITIVES_FORMATTER(RegistrationMissingReason)
SKIV_PRIMITIVES_FORMATTER(ConnectivityCheckFailure)
SKIV_PRIMITIVES_FORMATTER(SystemResourceKind)
SKIV_PRIMITIVES_FORMATTER(InvalidSplitConfigIpRule)
#undef SKIV_PRIMITIVES_FORMATTER
