/*
 * Reads the daemon's status union and its nested reasons from JSON, and formats them in a debug
 * form. Each union's kind is an index into a name table, so one table serves the reader, the
 * *_name lookups and the formatters. The union tables start as all-unit variants built by
 * forms::unit_variants, then mark the kinds that carry a payload as newtype or struct and give
 * each a reader. Each read_value hands its table to the shared union reader, while plain enums
 * read through forms::enum_names tables built at compile time.
 */
#include "skiv-primitives/daemon_status.hpp"

#include <array>

#include "core/debug.hpp"
#include "json/reader.hpp"
#include "skiv-primitives/json_forms.hpp"

namespace skiv::primitives {
namespace {

// Finds the wire name of a kind or enumerator by its underlying integer. The value must be below
// N, so this relies on each table listing every enumerator in declaration order.
template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& names, E v) {
    return names[static_cast<std::size_t>(v)];
}

constexpr auto status_names =
    std::to_array<std::string_view>({"Disconnected", "Connecting", "Connected", "Unable"});
// The assertion checks only the count. The order must still match DaemonStatus::Kind, because
// position i is the name read and printed for kind i.
static_assert(status_names.size() == DaemonStatus::kind_count);
constexpr auto disconnect_names = std::to_array<std::string_view>(
    {"Manual", "DisabledForWiFi", "DisabledForEthernet", "DisabledForNetwork", "DisabledByOverride",
     "Paused", "InternalDNSError", "InternalTunnelError", "InternalmTLSError", "SettingsChanged",
     "RegistrationChanged", "EmergencyDisconnect"});
static_assert(disconnect_names.size() == DisconnectReason::kind_count);
constexpr auto connecting_names = std::to_array<std::string_view>(
    {"InitializingSettings", "CheckingNetwork", "PerformingHappyEyeballs", "EstablishingConnection",
     "InitializingTunnelInterface", "ConfiguringInitialFirewall", "SettingRoutes",
     "ConfiguringFirewallRules", "CheckingForRouteToDnsEndpoint", "ConfiguringLocalSockets",
     "ConfiguringLocalDnsProxy", "ApplyingDnsSettings", "ConfiguringForwardProxy",
     "PerformingConnectivityChecks", "ValidatingDnsConfiguration", "ValidatingProxyConfiguration",
     "EnsuringMtlsIdentity"});
static_assert(connecting_names.size() == ConnectingStage::kind_count);
constexpr auto unable_names = std::to_array<std::string_view>(
    {"NoNetwork", "RegistrationMissing", "FailedToSetMtls", "ConnectivityCheckFailed",
     "Port53Bound", "TLSInterceptionBlockingDOH", "HappyEyeballsFailed",
     "LocalPolicyFileFailedToParse", "CaptivePortalTimedOut", "InsufficientSystemResource",
     "ConflictingNetwork", "FailedToReadSystemDNSConfig"});
static_assert(unable_names.size() == UnableReason::kind_count);
// These three tables have no assertion against their enums. pick and enum_names both treat
// position i as enumerator i, so each array must grow with its enum in the same order.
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
constexpr auto split_rule_names =
    std::to_array<std::string_view>({"FailedToExcludeLan", "IncludedLan"});
static_assert(split_rule_names.size() == InvalidSplitConfigIpRule::kind_count);

// Turns a Kind into its slot in a table built by unit_variants; for example K::Unable, the fourth
// status name, gives 3.
constexpr std::size_t at(auto kind) {
    return static_cast<std::size_t>(kind);
}
using VK = json::VariantKind;

// Variant K of T whose payload is a struct read with `fields`; `out` changes only when it reads.
template <class T, typename T::Kind K, class P, std::size_t N>
bool read_record(json::Value v, T& out, std::string_view expecting,
                 const json::Field<P> (&fields)[N]) {
    // read_struct takes the fields either as an object by name, skipping unknown keys, or as an
    // array in field order. The tests show both: {"x":1,...} and [["a"]] read for Port53Bound.
    P p;
    if (!json::read_struct(v, expecting, p, fields)) return false;
    out.template emplace<K>(std::move(p));
    return true;
}

// Connected is the only DaemonStatus kind left as a unit variant. The other three become newtype
// variants whose payload is read in place, so a bare "Disconnected" string is refused with
// expected newtype variant.
const forms::UnionTable status_variants = [] {
    using K = DaemonStatus::Kind;
    using T = DaemonStatus;
    auto t = forms::unit_variants<T>(status_names);
    for (K k : {K::Disconnected, K::Connecting, K::Unable}) t[at(k)].kind = VK::Newtype;
    t[at(K::Disconnected)].read = &forms::read_payload<T, K::Disconnected>;
    t[at(K::Connecting)].read = &forms::read_payload<T, K::Connecting>;
    t[at(K::Unable)].read = &forms::read_payload<T, K::Unable>;
    return t;
}();

// Only the two internal error kinds carry a payload; the other ten names stay unit variants that
// set the kind alone.
const forms::UnionTable disconnect_variants = [] {
    using K = DisconnectReason::Kind;
    using T = DisconnectReason;
    auto t = forms::unit_variants<T>(disconnect_names);
    for (K k : {K::InternalDNSError, K::InternalTunnelError}) t[at(k)].kind = VK::Newtype;
    t[at(K::InternalDNSError)].read = &forms::read_payload<T, K::InternalDNSError>;
    t[at(K::InternalTunnelError)].read = &forms::read_payload<T, K::InternalTunnelError>;
    return t;
}();

// PerformingHappyEyeballs and EstablishingConnection carry payloads; the remaining fifteen stages
// stay unit variants.
const forms::UnionTable connecting_variants = [] {
    using K = ConnectingStage::Kind;
    using T = ConnectingStage;
    auto t = forms::unit_variants<T>(connecting_names);
    for (K k : {K::PerformingHappyEyeballs, K::EstablishingConnection}) t[at(k)].kind = VK::Newtype;
    t[at(K::PerformingHappyEyeballs)].read = &forms::read_payload<T, K::PerformingHappyEyeballs>;
    t[at(K::EstablishingConnection)].read = &forms::read_payload<T, K::EstablishingConnection>;
    return t;
}();

// Struct variant with one required field. The expecting text names the variant in errors such as a
// missing field, a duplicate field or a wrong array length.
bool read_port53(json::Value v, UnableReason& out) {
    static constexpr json::Field<Port53Bound> fields[] = {
        json::required<&Port53Bound::offending_processes>("offending_processes")};
    return read_record<UnableReason, UnableReason::Kind::Port53Bound>(
        v, out, "struct variant UnableReason::Port53Bound", fields);
}

bool read_tls_interception(json::Value v, UnableReason& out) {
    static constexpr json::Field<TLSInterceptionBlockingDOH> fields[] = {
        json::required<&TLSInterceptionBlockingDOH::gateway_url>("gateway_url")};
    return read_record<UnableReason, UnableReason::Kind::TLSInterceptionBlockingDOH>(
        v, out, "struct variant UnableReason::TLSInterceptionBlockingDOH", fields);
}

const forms::UnionTable unable_variants = [] {
    using K = UnableReason::Kind;
    using T = UnableReason;
    // Six of the twelve kinds keep the unit form from this table. The six set below are NoNetwork,
    // FailedToSetMtls, HappyEyeballsFailed, LocalPolicyFileFailedToParse, CaptivePortalTimedOut
    // and FailedToReadSystemDNSConfig.
    auto t = forms::unit_variants<T>(unable_names);
    // Sets the variant form and its reader together, so a kind never gets a struct reader while
    // still marked newtype or the reverse.
    auto set = [&](K k, VK vk, json::ReadFn<T> fn) {
        t[at(k)].kind = vk;
        t[at(k)].read = fn;
    };
    set(K::RegistrationMissing, VK::Newtype, &forms::read_payload<T, K::RegistrationMissing>);
    set(K::ConnectivityCheckFailed, VK::Newtype,
        &forms::read_payload<T, K::ConnectivityCheckFailed>);
    set(K::Port53Bound, VK::Struct, &read_port53);
    set(K::TLSInterceptionBlockingDOH, VK::Struct, &read_tls_interception);
    set(K::InsufficientSystemResource, VK::Newtype,
        &forms::read_payload<T, K::InsufficientSystemResource>);
    set(K::ConflictingNetwork, VK::Newtype, &forms::read_payload<T, K::ConflictingNetwork>);
    return t;
}();

bool read_failed_to_exclude(json::Value v, InvalidSplitConfigIpRule& out) {
    using T = InvalidSplitConfigIpRule;
    static constexpr json::Field<FailedToExcludeLan> fields[] = {
        json::required<&FailedToExcludeLan::lan>("lan")};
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
    static constexpr json::Field<IncludedLan> fields[] = {
        json::required<&IncludedLan::lan>("lan"),
        json::required<&IncludedLan::rule, &read_rule>("rule")};
    return read_record<T, T::Kind::IncludedLan>(
        v, out, "struct variant InvalidSplitConfigIpRule::IncludedLan", fields);
}

}  // namespace

// Each union's read_value passes its prebuilt table to forms::read_union. As the tests show, that
// reader takes a bare name for a unit variant or a one-key object for any variant.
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
// Built at compile time once per function, mapping position i of the shared name array to
// enumerator i.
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
    // Both kinds are struct variants with their own readers, so this table is written out in full
    // rather than started from unit_variants.
    static constexpr json::Variant<InvalidSplitConfigIpRule> variants[] = {
        {"FailedToExcludeLan", VK::Struct, &read_failed_to_exclude},
        {"IncludedLan", VK::Struct, &read_included_lan},
    };
    return json::read_tagged_union(v, out, variants);
}

// These lookups reuse the reader's name tables, so a printed name is the same text that reads back
// as that kind.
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
    // Goes through the DaemonStatus formatter below; for example it yields Unable(Port53Bound {
    // offending_processes: [] }).
    return fmt::format("{}", status);
}

}  // namespace skiv::primitives

namespace sp = skiv::primitives;
using fmt::format_context;

format_context::iterator fmt::formatter<sp::DaemonStatus>::format(const sp::DaemonStatus& v,
                                                                  format_context& ctx) const {
    using K = sp::DaemonStatus::Kind;
    // Payload kinds print as Name(payload) through debug_tuple, where the payload is itself a
    // union printed by its own formatter, so nesting reads as
    // Unable(ConnectivityCheckFailed(HostUnreachable)). Unit kinds print the bare name.
    const auto name = sp::daemon_status_name(v.kind());
    switch (v.kind()) {
        case K::Disconnected:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::Disconnected>());
        case K::Connecting:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::Connecting>());
        case K::Unable:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::Unable>());
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}

format_context::iterator fmt::formatter<sp::DisconnectReason>::format(const sp::DisconnectReason& v,
                                                                      format_context& ctx) const {
    using K = sp::DisconnectReason::Kind;
    const auto name = sp::disconnect_reason_name(v.kind());
    switch (v.kind()) {
        case K::InternalDNSError:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::InternalDNSError>());
        case K::InternalTunnelError:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::InternalTunnelError>());
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}

format_context::iterator fmt::formatter<sp::ConnectingStage>::format(const sp::ConnectingStage& v,
                                                                     format_context& ctx) const {
    using K = sp::ConnectingStage::Kind;
    const auto name = sp::connecting_stage_name(v.kind());
    switch (v.kind()) {
        case K::PerformingHappyEyeballs: {
            const auto& [first, second] = v.get<K::PerformingHappyEyeballs>();
            return fmt::format_to(ctx.out(), "{}(({}, {}))", name, first, second);
        }
        case K::EstablishingConnection:
            return fmt::format_to(ctx.out(), "{}({})", name, v.get<K::EstablishingConnection>());
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}

format_context::iterator fmt::formatter<sp::UnableReason>::format(const sp::UnableReason& v,
                                                                  format_context& ctx) const {
    using K = sp::UnableReason::Kind;
    const auto name = sp::unable_reason_name(v.kind());
    switch (v.kind()) {
        case K::RegistrationMissing:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::RegistrationMissing>());
        case K::ConnectivityCheckFailed:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::ConnectivityCheckFailed>());
        // Struct variants print their field by name inside braces; for example Port53Bound {
        // offending_processes: ["a"] }.
        case K::Port53Bound:
            return skiv::debug_struct(ctx.out(), name)
                .field("offending_processes", v.get<K::Port53Bound>().offending_processes)
                .finish();
        case K::TLSInterceptionBlockingDOH:
            return skiv::debug_struct(ctx.out(), name)
                .field("gateway_url", v.get<K::TLSInterceptionBlockingDOH>().gateway_url)
                .finish();
        case K::InsufficientSystemResource:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::InsufficientSystemResource>());
        case K::ConflictingNetwork:
            return skiv::debug_tuple(ctx.out(), name, v.get<K::ConflictingNetwork>());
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
    using K = sp::InvalidSplitConfigIpRule::Kind;
    auto s = skiv::debug_struct(ctx.out(), sp::invalid_split_config_ip_rule_name(v.kind()));
    // split_rule_names is asserted to hold exactly kind_count names and holds two. Anything that
    // is not FailedToExcludeLan is therefore IncludedLan.
    if (const auto* excluded = v.get_if<K::FailedToExcludeLan>())
        return s.field("lan", excluded->lan).finish();
    const auto& included = v.get<K::IncludedLan>();
    return s.field("lan", included.lan).field("rule", included.rule).finish();
}
