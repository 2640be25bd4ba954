#include "skiv-primitives/daemon_status.hpp"

#include <array>

#include "core/debug.hpp"
#include "json/reader.hpp"
#include "skiv-primitives/json_forms.hpp"

namespace skiv::primitives {
namespace {

template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& names, E v) {
    return names[static_cast<std::size_t>(v)];
}

constexpr std::array<std::string_view, 4> status_names{"Disconnected", "Connecting", "Connected",
                                                       "Unable"};
constexpr std::array<std::string_view, 12> disconnect_names{"Manual",
                                                            "DisabledForWiFi",
                                                            "DisabledForEthernet",
                                                            "DisabledForNetwork",
                                                            "DisabledByOverride",
                                                            "Paused",
                                                            "InternalDNSError",
                                                            "InternalTunnelError",
                                                            "InternalmTLSError",
                                                            "SettingsChanged",
                                                            "RegistrationChanged",
                                                            "EmergencyDisconnect"};
constexpr std::array<std::string_view, 17> connecting_names{"InitializingSettings",
                                                            "CheckingNetwork",
                                                            "PerformingHappyEyeballs",
                                                            "EstablishingConnection",
                                                            "InitializingTunnelInterface",
                                                            "ConfiguringInitialFirewall",
                                                            "SettingRoutes",
                                                            "ConfiguringFirewallRules",
                                                            "CheckingForRouteToDnsEndpoint",
                                                            "ConfiguringLocalSockets",
                                                            "ConfiguringLocalDnsProxy",
                                                            "ApplyingDnsSettings",
                                                            "ConfiguringForwardProxy",
                                                            "PerformingConnectivityChecks",
                                                            "ValidatingDnsConfiguration",
                                                            "ValidatingProxyConfiguration",
                                                            "EnsuringMtlsIdentity"};
constexpr std::array<std::string_view, 12> unable_names{"NoNetwork",
                                                        "RegistrationMissing",
                                                        "FailedToSetMtls",
                                                        "ConnectivityCheckFailed",
                                                        "Port53Bound",
                                                        "TLSInterceptionBlockingDOH",
                                                        "HappyEyeballsFailed",
                                                        "LocalPolicyFileFailedToParse",
                                                        "CaptivePortalTimedOut",
                                                        "InsufficientSystemResource",
                                                        "ConflictingNetwork",
                                                        "FailedToReadSystemDNSConfig"};
constexpr std::array<std::string_view, 7> registration_missing_names{
    "ComplianceEnvironmentMismatch",
    "ServiceTokenMismatch",
    "AuthMethodMismatch",
    "ApiMismatch",
    "AccountMismatch",
    "Revoked",
    "ManualDeletion"};
constexpr std::array<std::string_view, 4> connectivity_names{
    "TLSInterceptionDetected", "HostUnreachable", "DNSLookupFailed", "Unknown"};
constexpr std::array<std::string_view, 3> resource_names{"FileDescriptor", "Memory", "Disk"};
constexpr std::array<std::string_view, 2> split_rule_names{"FailedToExcludeLan", "IncludedLan"};

constexpr std::size_t at(auto kind) {
    return static_cast<std::size_t>(kind);
}
using VK = json::VariantKind;

// Reads in place: `out` is fresh from the union reader, and a failure discards the whole document.
template <class T, auto K, class P, P T::*Member>
bool read_payload(json::Value v, T& out) {
    out.kind = K;
    return json::read(v, out.*Member);
}

// A struct alternative read into the members of its union.
template <class T, auto K, std::size_t N>
bool read_record(json::Value v, T& out, std::string_view expecting,
                 const json::Field<T> (&fields)[N]) {
    T t(K);
    if (!json::read_struct(v, expecting, t, fields)) return false;
    out = std::move(t);
    return true;
}

const forms::UnionTable status_variants = [] {
    using K = DaemonStatus::Kind;
    using T = DaemonStatus;
    auto t = forms::unit_variants<T>(status_names);
    t[at(K::Disconnected)] = {
        status_names[0], VK::Newtype,
        &read_payload<T, K::Disconnected, DisconnectReason, &T::disconnected>};
    t[at(K::Connecting)] = {status_names[1], VK::Newtype,
                            &read_payload<T, K::Connecting, ConnectingStage, &T::connecting>};
    t[at(K::Unable)] = {status_names[3], VK::Newtype,
                        &read_payload<T, K::Unable, UnableReason, &T::unable>};
    return t;
}();

const forms::UnionTable disconnect_variants = [] {
    using K = DisconnectReason::Kind;
    using T = DisconnectReason;
    auto t = forms::unit_variants<T>(disconnect_names);
    for (K k : {K::InternalDNSError, K::InternalTunnelError}) {
        t[at(k)].kind = VK::Newtype;
        t[at(k)].read = k == K::InternalDNSError
                            ? &read_payload<T, K::InternalDNSError, std::string, &T::error>
                            : &read_payload<T, K::InternalTunnelError, std::string, &T::error>;
    }
    return t;
}();

bool read_happy_eyeballs(json::Value v, ConnectingStage& out) {
    ConnectingStage s(ConnectingStage::Kind::PerformingHappyEyeballs);
    if (!json::read(v, s.addrs)) return false;
    out = std::move(s);
    return true;
}

bool read_establishing(json::Value v, ConnectingStage& out) {
    ConnectingStage s(ConnectingStage::Kind::EstablishingConnection);
    if (!json::read(v, s.addrs.first)) return false;
    out = std::move(s);
    return true;
}

const forms::UnionTable connecting_variants = [] {
    using K = ConnectingStage::Kind;
    auto t = forms::unit_variants<ConnectingStage>(connecting_names);
    t[at(K::PerformingHappyEyeballs)].kind = VK::Newtype;
    t[at(K::PerformingHappyEyeballs)].read = &read_happy_eyeballs;
    t[at(K::EstablishingConnection)].kind = VK::Newtype;
    t[at(K::EstablishingConnection)].read = &read_establishing;
    return t;
}();

bool read_port53(json::Value v, UnableReason& out) {
    static constexpr json::Field<UnableReason> fields[] = {
        json::required<&UnableReason::offending_processes>("offending_processes")};
    return read_record<UnableReason, UnableReason::Kind::Port53Bound>(
        v, out, "struct variant UnableReason::Port53Bound", fields);
}

bool read_tls_interception(json::Value v, UnableReason& out) {
    static constexpr json::Field<UnableReason> fields[] = {
        json::required<&UnableReason::gateway_url>("gateway_url")};
    return read_record<UnableReason, UnableReason::Kind::TLSInterceptionBlockingDOH>(
        v, out, "struct variant UnableReason::TLSInterceptionBlockingDOH", fields);
}

const forms::UnionTable unable_variants = [] {
    using K = UnableReason::Kind;
    using T = UnableReason;
    auto t = forms::unit_variants<T>(unable_names);
    auto set = [&](K k, VK vk, json::ReadFn<T> fn) {
        t[at(k)].kind = vk;
        t[at(k)].read = fn;
    };
    set(K::RegistrationMissing, VK::Newtype,
        &read_payload<T, K::RegistrationMissing, RegistrationMissingReason,
                      &T::registration_missing>);
    set(K::ConnectivityCheckFailed, VK::Newtype,
        &read_payload<T, K::ConnectivityCheckFailed, ConnectivityCheckFailure,
                      &T::connectivity_check>);
    set(K::Port53Bound, VK::Struct, &read_port53);
    set(K::TLSInterceptionBlockingDOH, VK::Struct, &read_tls_interception);
    set(K::InsufficientSystemResource, VK::Newtype,
        &read_payload<T, K::InsufficientSystemResource, SystemResourceKind, &T::system_resource>);
    set(K::ConflictingNetwork, VK::Newtype,
        &read_payload<T, K::ConflictingNetwork, InvalidSplitConfigIpRule, &T::conflicting_network>);
    return t;
}();

bool read_failed_to_exclude(json::Value v, InvalidSplitConfigIpRule& out) {
    using T = InvalidSplitConfigIpRule;
    static constexpr json::Field<T> fields[] = {json::required<&T::lan>("lan")};
    return read_record<T, T::Kind::FailedToExcludeLan>(
        v, out, "struct variant InvalidSplitConfigIpRule::FailedToExcludeLan", fields);
}

bool read_rule(json::Value v, SplitIpRule& out) {
    return json::read_fixed_array(v, "a tuple of size 2", 2, [&](json::Value e, std::size_t i) {
        return i == 0 ? json::read(e, out.network) : json::read(e, out.note);
    });
}

bool read_included_lan(json::Value v, InvalidSplitConfigIpRule& out) {
    using T = InvalidSplitConfigIpRule;
    static constexpr json::Field<T> fields[] = {json::required<&T::lan>("lan"),
                                                json::required<&T::rule, &read_rule>("rule")};
    return read_record<T, T::Kind::IncludedLan>(
        v, out, "struct variant InvalidSplitConfigIpRule::IncludedLan", fields);
}

}  // namespace

bool read_value(json::Value v, DaemonStatus& out) {
    return forms::read_union(v, out, status_variants);
}
bool read_value(json::Value v, DisconnectReason& out) {
    return forms::read_union(v, out, disconnect_variants);
}
bool read_value(json::Value v, ConnectingStage& out) {
    return forms::read_union(v, out, connecting_variants);
}
bool read_value(json::Value v, UnableReason& out) {
    return forms::read_union(v, out, unable_variants);
}
bool read_value(json::Value v, RegistrationMissingReason& out) {
    static constexpr auto names =
        forms::enum_names<RegistrationMissingReason>(registration_missing_names);
    return forms::read_enum(v, out, names);
}
bool read_value(json::Value v, ConnectivityCheckFailure& out) {
    static constexpr auto names = forms::enum_names<ConnectivityCheckFailure>(connectivity_names);
    return forms::read_enum(v, out, names);
}
bool read_value(json::Value v, SystemResourceKind& out) {
    static constexpr auto names = forms::enum_names<SystemResourceKind>(resource_names);
    return forms::read_enum(v, out, names);
}
bool read_value(json::Value v, InvalidSplitConfigIpRule& out) {
    static constexpr json::Variant<InvalidSplitConfigIpRule> variants[] = {
        {"FailedToExcludeLan", VK::Struct, &read_failed_to_exclude},
        {"IncludedLan", VK::Struct, &read_included_lan},
    };
    return json::read_tagged_union(v, out, variants);
}

std::string_view daemon_status_name(DaemonStatus::Kind k) {
    return pick(status_names, k);
}
std::string_view disconnect_reason_name(DisconnectReason::Kind k) {
    return pick(disconnect_names, k);
}
std::string_view connecting_stage_name(ConnectingStage::Kind k) {
    return pick(connecting_names, k);
}
std::string_view unable_reason_name(UnableReason::Kind k) {
    return pick(unable_names, k);
}
std::string_view registration_missing_reason_name(RegistrationMissingReason v) {
    return pick(registration_missing_names, v);
}
std::string_view connectivity_check_failure_name(ConnectivityCheckFailure v) {
    return pick(connectivity_names, v);
}
std::string_view system_resource_kind_name(SystemResourceKind v) {
    return pick(resource_names, v);
}
std::string_view invalid_split_config_ip_rule_name(InvalidSplitConfigIpRule::Kind k) {
    return pick(split_rule_names, k);
}

std::string daemon_status_debug(const DaemonStatus& status) {
    return fmt::format("{}", status);
}

}  // namespace skiv::primitives

namespace sp = skiv::primitives;
using fmt::format_context;

format_context::iterator fmt::formatter<sp::DaemonStatus>::format(const sp::DaemonStatus& v,
                                                                  format_context& ctx) const {
    const auto name = sp::daemon_status_name(v.kind);
    switch (v.kind) {
        case sp::DaemonStatus::Kind::Disconnected:
            return skiv::debug_tuple(ctx.out(), name, v.disconnected);
        case sp::DaemonStatus::Kind::Connecting:
            return skiv::debug_tuple(ctx.out(), name, v.connecting);
        case sp::DaemonStatus::Kind::Unable:
            return skiv::debug_tuple(ctx.out(), name, v.unable);
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}

format_context::iterator fmt::formatter<sp::DisconnectReason>::format(const sp::DisconnectReason& v,
                                                                      format_context& ctx) const {
    const auto name = sp::disconnect_reason_name(v.kind);
    if (v.kind == sp::DisconnectReason::Kind::InternalDNSError ||
        v.kind == sp::DisconnectReason::Kind::InternalTunnelError)
        return skiv::debug_tuple(ctx.out(), name, v.error);
    return fmt::format_to(ctx.out(), "{}", name);
}

format_context::iterator fmt::formatter<sp::ConnectingStage>::format(const sp::ConnectingStage& v,
                                                                     format_context& ctx) const {
    const auto name = sp::connecting_stage_name(v.kind);
    switch (v.kind) {
        case sp::ConnectingStage::Kind::PerformingHappyEyeballs:
            return fmt::format_to(ctx.out(), "{}(({}, {}))", name, v.addrs.first, v.addrs.second);
        case sp::ConnectingStage::Kind::EstablishingConnection:
            return fmt::format_to(ctx.out(), "{}({})", name, v.addrs.first);
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}

format_context::iterator fmt::formatter<sp::UnableReason>::format(const sp::UnableReason& v,
                                                                  format_context& ctx) const {
    using K = sp::UnableReason::Kind;
    const auto name = sp::unable_reason_name(v.kind);
    switch (v.kind) {
        case K::RegistrationMissing:
            return skiv::debug_tuple(ctx.out(), name, v.registration_missing);
        case K::ConnectivityCheckFailed:
            return skiv::debug_tuple(ctx.out(), name, v.connectivity_check);
        case K::Port53Bound:
            return skiv::debug_struct(ctx.out(), name)
                .field("offending_processes", v.offending_processes)
                .finish();
        case K::TLSInterceptionBlockingDOH:
            return skiv::debug_struct(ctx.out(), name).field("gateway_url", v.gateway_url).finish();
        case K::InsufficientSystemResource:
            return skiv::debug_tuple(ctx.out(), name, v.system_resource);
        case K::ConflictingNetwork:
            return skiv::debug_tuple(ctx.out(), name, v.conflicting_network);
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}

format_context::iterator fmt::formatter<sp::RegistrationMissingReason>::format(
    const sp::RegistrationMissingReason& v, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sp::registration_missing_reason_name(v));
}

format_context::iterator fmt::formatter<sp::ConnectivityCheckFailure>::format(
    const sp::ConnectivityCheckFailure& v, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sp::connectivity_check_failure_name(v));
}

format_context::iterator fmt::formatter<sp::SystemResourceKind>::format(
    const sp::SystemResourceKind& v, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sp::system_resource_kind_name(v));
}

format_context::iterator fmt::formatter<sp::InvalidSplitConfigIpRule>::format(
    const sp::InvalidSplitConfigIpRule& v, format_context& ctx) const {
    auto s = skiv::debug_struct(ctx.out(), sp::invalid_split_config_ip_rule_name(v.kind));
    s.field("lan", v.lan);
    if (v.kind == sp::InvalidSplitConfigIpRule::Kind::IncludedLan) s.field("rule", v.rule);
    return s.finish();
}
