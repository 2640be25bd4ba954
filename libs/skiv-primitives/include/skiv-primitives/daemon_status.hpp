#pragma once
// How the daemon's connection stands, as it pushes it in `status` replies.
// Every union is a kind plus the payload fields of the kinds that carry one; the fields of the
// other kinds keep their defaults, so defaulted equality compares what matters.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/net_types.hpp"
#include "skiv-settings/types.hpp"

namespace skiv::json {
class Value;
}

namespace skiv::primitives {

using SocketAddr = skiv::json::SocketAddr;
using IpNetwork = skiv::json::IpNetwork;

struct DisconnectReason {
    enum class Kind : std::uint8_t {
        Manual,
        DisabledForWiFi,
        DisabledForEthernet,
        DisabledForNetwork,
        DisabledByOverride,
        Paused,
        InternalDNSError,
        InternalTunnelError,
        InternalmTLSError,
        SettingsChanged,
        RegistrationChanged,
        EmergencyDisconnect,
    };
    Kind kind = Kind::Manual;
    std::string error;  // InternalDNSError, InternalTunnelError

    DisconnectReason() = default;
    DisconnectReason(Kind k, std::string e = {}) : kind(k), error(std::move(e)) {}  // NOLINT
    friend bool operator==(const DisconnectReason&, const DisconnectReason&) = default;
};

struct ConnectingStage {
    enum class Kind : std::uint8_t {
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
    Kind kind = Kind::InitializingSettings;
    // PerformingHappyEyeballs uses both; EstablishingConnection only the first.
    std::pair<SocketAddr, SocketAddr> addrs{};

    ConnectingStage() = default;
    ConnectingStage(Kind k) : kind(k) {}  // NOLINT: a stage without payload reads as its kind
    friend bool operator==(const ConnectingStage&, const ConnectingStage&) = default;
};

enum class RegistrationMissingReason : std::uint8_t {
    ComplianceEnvironmentMismatch,
    ServiceTokenMismatch,
    AuthMethodMismatch,
    ApiMismatch,
    AccountMismatch,
    Revoked,
    ManualDeletion,
};

enum class ConnectivityCheckFailure : std::uint8_t {
    TLSInterceptionDetected,
    HostUnreachable,
    DNSLookupFailed,
    Unknown,
};

enum class SystemResourceKind : std::uint8_t { FileDescriptor, Memory, Disk };

// A split-configuration entry: a network and its optional note.
using SplitIpRule = settings::IpRule;

struct InvalidSplitConfigIpRule {
    enum class Kind : std::uint8_t { FailedToExcludeLan, IncludedLan };
    Kind kind = Kind::FailedToExcludeLan;
    IpNetwork lan{};
    SplitIpRule rule;  // IncludedLan only

    InvalidSplitConfigIpRule() = default;
    InvalidSplitConfigIpRule(Kind k) : kind(k) {}  // NOLINT
    friend bool operator==(const InvalidSplitConfigIpRule&,
                           const InvalidSplitConfigIpRule&) = default;
};

struct UnableReason {
    enum class Kind : std::uint8_t {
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
    Kind kind = Kind::NoNetwork;
    RegistrationMissingReason registration_missing{};  // RegistrationMissing
    ConnectivityCheckFailure connectivity_check{};     // ConnectivityCheckFailed
    std::vector<std::string> offending_processes;      // Port53Bound
    std::string gateway_url;                           // TLSInterceptionBlockingDOH
    SystemResourceKind system_resource{};              // InsufficientSystemResource
    InvalidSplitConfigIpRule conflicting_network;      // ConflictingNetwork

    UnableReason() = default;
    UnableReason(Kind k) : kind(k) {}  // NOLINT: a reason without payload reads as its kind
    friend bool operator==(const UnableReason&, const UnableReason&) = default;
};

struct DaemonStatus {
    enum class Kind : std::uint8_t { Disconnected, Connecting, Connected, Unable };
    Kind kind = Kind::Connected;
    DisconnectReason disconnected;  // Disconnected
    ConnectingStage connecting;     // Connecting
    UnableReason unable;            // Unable

    DaemonStatus() = default;
    DaemonStatus(Kind k) : kind(k) {}  // NOLINT
    DaemonStatus(DisconnectReason r)
        : kind(Kind::Disconnected), disconnected(std::move(r)) {}                          // NOLINT
    DaemonStatus(ConnectingStage s) : kind(Kind::Connecting), connecting(std::move(s)) {}  // NOLINT
    DaemonStatus(UnableReason r) : kind(Kind::Unable), unable(std::move(r)) {}             // NOLINT
    friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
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
SKIV_PRIMITIVES_FORMATTER(DaemonStatus)
SKIV_PRIMITIVES_FORMATTER(DisconnectReason)
SKIV_PRIMITIVES_FORMATTER(ConnectingStage)
SKIV_PRIMITIVES_FORMATTER(UnableReason)
SKIV_PRIMITIVES_FORMATTER(RegistrationMissingReason)
SKIV_PRIMITIVES_FORMATTER(ConnectivityCheckFailure)
SKIV_PRIMITIVES_FORMATTER(SystemResourceKind)
SKIV_PRIMITIVES_FORMATTER(InvalidSplitConfigIpRule)
#undef SKIV_PRIMITIVES_FORMATTER
