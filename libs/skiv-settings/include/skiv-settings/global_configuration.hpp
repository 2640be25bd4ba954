/*
 * Declares the record of settings the daemon reports and the JSON readers that fill it.
 * deserialize_global_configuration parses a whole document into a heap-held record, and
 * deserialize_global_configuration_struct fills a record the caller owns from one value.
 * ConfigurationWithSources pairs a record with a map from SettingName to SettingSource. The
 * read_value overloads forward to the readers so that the generic JSON reader can reach them. The
 * fmt specializations at the end print names and sources through log_name, and leave the record
 * forms to debug.cpp.
 */
#pragma once
// The daemon's settings record, GlobalConfiguration, and the settings with their sources.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/kind_union.hpp"
#include "json/reader.hpp"
#include "json/time_types.hpp"
#include "skiv-settings/modes.hpp"
#include "skiv-settings/types.hpp"

namespace skiv::settings {

// The end of a pause: never, or an instant of the monotonic clock.
enum class DeadlineKind : std::uint8_t { Indefinitely, Until };
// Indefinitely carries no payload (std::monostate); Until carries the json::Instant at which the
// pause ends.
struct Deadline : KindUnion<DeadlineKind, std::monostate, json::Instant> {
    using KindUnion::KindUnion;
    // Ties the number of payload types to DeadlineKind, with Until as the last enumerator; adding
    // a kind on only one side stops the build.
    static_assert(kind_count == static_cast<std::size_t>(Kind::Until) + 1);
};

// Zero -> nothing; the largest duration -> Indefinitely; otherwise Until now + d on the monotonic
// clock. A duration that the clock cannot add to now also reads as Indefinitely.
std::optional<Deadline> deadline_from_duration(const json::Duration& d);

// A plain aggregate in which every member has a default. A default-constructed record has all
// bools false and all optionals empty. operation_mode is Skiv through OperationMode's own
// constructor, and the enum members take the explicit defaults written below.
struct GlobalConfiguration {
    bool always_on = false;
    bool switch_locked = false;
    std::optional<std::uint64_t> auto_connect;
    OperationMode operation_mode;
    bool disable_for_wifi = false;
    bool disable_for_ethernet = false;
    std::set<std::string> disable_for_networks;
    std::optional<TulmoMode> tulmo;
    std::optional<std::string> gateway_id;
    FutureSystemTime dns_log_until;
    bool onboarding = false;
    SplitConfig split_config;
    std::vector<FallbackDomain> fallback_domains;
    bool disable_auto_fallback = false;
    std::optional<std::uint64_t> captive_portal;
    std::optional<std::string> support_url;
    std::optional<Organization> organization;
    std::optional<Config> config_name;
    std::optional<std::string> auth_client_id;
    std::optional<SecretString> auth_client_secret;
    std::optional<bool> allow_mode_switch;
    std::optional<Deadline> unpause_time;
    bool allow_updates = false;
    std::optional<bool> allowed_to_leave;
    std::optional<std::string> profile_id;
    std::optional<bool> disable_connectivity_checks;
    std::optional<bool> doh_outside_tunnel;
    std::optional<json::SocketAddr> override_skiv_endpoint;  // also key override_endpoint
    std::optional<json::IpAddr> override_doh_endpoint;
    std::optional<json::IpAddr> override_api_endpoint;  // also key override_ov_api
    std::optional<std::uint64_t> override_tunnel_mtu;
    std::optional<bool> non_primary_dns;
    std::optional<SkivConnectorTokenParam> skiv_connector_token;
    std::optional<Deadline> lan_access_time;  // never read
    LanAllowSettings lan_allow_settings;      // flattened: lan_allow_minutes, lan_allow_subnet_size
    // Wireguard is set explicitly because it is the second TunnelProtocol enumerator; a
    // zero-filled value would mean Masque instead.
    TunnelProtocol skiv_tunnel_protocol = TunnelProtocol::Wireguard;
    FutureSystemTime qlog_log_until;
    RegistrationScope registration_scope;
    bool pre_login_enabled = false;
    MasqueProtocolSettings masque_settings;
    std::optional<EmergencyDisconnect> emergency_disconnect;
    bool register_interface_ip_with_dns = false;
    AnycastSplitIps anycast_split_ips;
    // Normal, like AllInterfaces on the next line, is the second enumerator of its enum, so these
    // defaults differ from a zero-filled value.
    ComplianceEnvironment compliance_environment = ComplianceEnvironment::Normal;
    FirewallScope firewall_scope = FirewallScope::AllInterfaces;
    bool sccm_vpn_boundary_support = false;
    bool enable_post_quantum = false;
};

// The record handed out where none was received: all flags false, optionals empty, Skiv mode.
std::unique_ptr<GlobalConfiguration> default_global_configuration();

// Reads the record from the value at the reader's position (an object only).
bool deserialize_global_configuration_struct(json::Value v, GlobalConfiguration& out);
// Found by argument-dependent lookup from the generic json reader, so a GlobalConfiguration can be
// read where it is nested in other values.
inline bool read_value(json::Value v, GlobalConfiguration& o) {
    return deserialize_global_configuration_struct(v, o);
}
// A whole document holding one record.
Result<std::unique_ptr<GlobalConfiguration>, json::Error> deserialize_global_configuration(
    std::string_view json);

// These are the keys of ConfigurationWithSources::sources. The std::map orders its entries by
// enumerator value, so sources are listed in this order and not in the member order of
// GlobalConfiguration; for example, OverrideSkivEndpoint comes after DnsLogUntil here. ProxyPort
// has no member of its own, and the only port the record holds is the SkivProxy payload of
// operation_mode.
enum class SettingName : std::uint8_t {
    AlwaysOn,
    SwitchLocked,
    AutoConnect,
    OperationMode,
    DisableForWifi,
    DisableForEthernet,
    DisableForNetworks,
    Tulmo,
    GatewayId,
    DnsLogUntil,
    OverrideSkivEndpoint,
    Onboarding,
    SplitConfig,
    FallbackDomains,
    ProxyPort,
    DisableAutoFallback,
    CaptivePortal,
    SupportUrl,
    Organization,
    AuthClientId,
    AuthClientSecret,
    UnpauseTime,
    AllowModeSwitch,
    AllowUpdates,
    AllowedToLeave,
    ProfileId,
    DisableConnectivityChecks,
    OverrideApiEndpoint,
    ForceDohOutsideTunnel,
    OverrideDohEndpoint,
    OverrideTunnelMtu,
    NonPrimaryDns,
    LanAccessTime,
    LanAllowSettings,
    LocalPolicyConfigName,
    SkivTunnelProtocol,
    QlogLogUntil,
    RegistrationScope,
    PreLogin,
    MasqueSettings,
    EmergencyDisconnect,
    RegisterInterfaceIpWithDns,
    AnycastSplitIps,
    ComplianceEnvironment,
    FirewallScope,
    SccmVpnBoundarySupport,
    EnablePostQuantum,
};

// The value stored for each SettingName in sources. NotSet is a stored value and differs from a
// name that has no entry in the map.
enum class SettingSource : std::uint8_t {
    Derived,
    NetworkPolicy,
    LocalPolicy,
    ConsumerOverrides,
    UserSet,
    Default,
    RegistrationDefaults,
    ApiDefaults,
    Override,
    NetworkDefaults,
    NotSet,
};

// The names used by the fmt formatters at the end of this header.
std::string_view log_name(SettingName v);
std::string_view log_name(SettingSource v);

// The map holds at most one source per SettingName, and a name without an entry has no recorded
// source.
struct ConfigurationWithSources {
    GlobalConfiguration config;
    std::map<SettingName, SettingSource> sources;
};

// The bool each one returns is passed on unchanged by the read_value overloads below.
bool deserialize_setting_name(json::Value v, SettingName& out);
bool deserialize_setting_source(json::Value v, SettingSource& out);
bool deserialize_configuration_with_sources(json::Value v, ConfigurationWithSources& out);
inline bool read_value(json::Value v, SettingName& o) {
    return deserialize_setting_name(v, o);
}
inline bool read_value(json::Value v, SettingSource& o) {
    return deserialize_setting_source(v, o);
}
inline bool read_value(json::Value v, ConfigurationWithSources& o) {
    return deserialize_configuration_with_sources(v, o);
}

}  // namespace skiv::settings

// Inherits the string_view formatter, so width and alignment specs such as {:>20} apply to the log
// name.
template <>
struct fmt::formatter<skiv::settings::SettingName> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(skiv::settings::SettingName v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(skiv::settings::log_name(v), ctx);
    }
};
template <>
struct fmt::formatter<skiv::settings::SettingSource> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(skiv::settings::SettingSource v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(skiv::settings::log_name(v), ctx);
    }
};
// parse consumes no characters, so only a bare {} is supported; format is defined in debug.cpp.
template <>
struct fmt::formatter<skiv::settings::Deadline> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const skiv::settings::Deadline& v,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::settings::GlobalConfiguration> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const skiv::settings::GlobalConfiguration& v,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::settings::ConfigurationWithSources> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const skiv::settings::ConfigurationWithSources& v,
                                         fmt::format_context& ctx) const;
};
