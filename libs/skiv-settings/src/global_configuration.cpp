/*
 * Reads the settings record from JSON into a GlobalConfiguration, and reads the map that tells
 * where each setting's value came from. A table of field bindings drives the struct read. Members
 * outside that table go to one callback, which skips them unless they are the two flattened LAN
 * keys. On a first try those keys are read in place, and any doubt is handed over by retry; on the
 * careful way they are captured raw and read once the record is complete. Settings and sources are
 * named through tables whose index is the enum value.
 */
#include "skiv-settings/global_configuration.hpp"

namespace skiv::settings {

// Zero means no pause, the largest duration means an indefinite pause, and any other length counts
// from the current instant, e.g. 60 s read now gives Until(now + 60 s).
std::optional<Deadline> deadline_from_duration(const json::Duration& d) {
    if (d.is_zero()) return std::nullopt;
    if (d == json::Duration::max()) return Deadline(Deadline::Kind::Indefinitely);
    // The instant is read on each call, so each read of a record gets its own deadline.
    auto until = json::Instant::now().checked_add(d);
    // Beyond what the clock can hold: the pause never ends in practice.
    if (!until) return Deadline(Deadline::Kind::Indefinitely);
    return Deadline(in_kind<Deadline::Kind::Until>, *until);
}

std::unique_ptr<GlobalConfiguration> default_global_configuration() {
    return std::make_unique<GlobalConfiguration>();
}

namespace {

// The instant is taken while the record is read.
bool read_unpause_time(json::Value v, std::optional<Deadline>& out) {
    json::Duration d;
    if (!json::read(v, d)) return false;
    out = deadline_from_duration(d);
    return true;
}

// Not optional: null fails; only an absent key gives the default.
bool read_tunnel_protocol(json::Value v, TunnelProtocol& out) {
    return deserialize_tunnel_protocol(v, out);
}

using GC = GlobalConfiguration;
// Field bindings in the order the struct read checks them: when several required keys are missing,
// the tests expect the earliest one here to be named. A second string is an accepted alias, and a
// duplicate through either spelling is reported under the first name. lan_allow_settings and
// lan_access_time have no entry; the LAN keys reach the other-member callback instead.
constexpr json::Field<GC> fields[] = {
    json::required<&GC::always_on>("always_on"),
    json::required<&GC::switch_locked>("switch_locked"),
    json::optional<&GC::auto_connect>("auto_connect"),
    json::required<&GC::operation_mode>("operation_mode"),
    json::required<&GC::disable_for_wifi>("disable_for_wifi"),
    json::required<&GC::disable_for_ethernet>("disable_for_ethernet"),
    json::required<&GC::disable_for_networks>("disable_for_networks"),
    json::optional<&GC::tulmo>("tulmo"),
    json::optional<&GC::gateway_id>("gateway_id"),
    json::optional<&GC::dns_log_until>("dns_log_until"),
    json::required<&GC::onboarding>("onboarding"),
    json::required<&GC::split_config>("split_config"),
    json::required<&GC::fallback_domains>("fallback_domains"),
    json::required<&GC::disable_auto_fallback>("disable_auto_fallback"),
    json::optional<&GC::captive_portal>("captive_portal"),
    json::optional<&GC::support_url>("support_url"),
    json::optional<&GC::organization>("organization"),
    json::optional<&GC::config_name>("config_name"),
    json::optional<&GC::auth_client_id>("auth_client_id"),
    json::required<&GC::auth_client_secret>("auth_client_secret"),
    json::optional<&GC::allow_mode_switch>("allow_mode_switch"),
    json::required<&GC::unpause_time, read_unpause_time>("unpause_time"),
    json::required<&GC::allow_updates>("allow_updates"),
    json::optional<&GC::allowed_to_leave>("allowed_to_leave"),
    json::optional<&GC::profile_id>("profile_id"),
    json::optional<&GC::disable_connectivity_checks>("disable_connectivity_checks"),
    json::optional<&GC::doh_outside_tunnel>("doh_outside_tunnel"),
    json::optional<&GC::override_skiv_endpoint>("override_skiv_endpoint", "override_endpoint"),
    json::optional<&GC::override_doh_endpoint>("override_doh_endpoint"),
    json::optional<&GC::override_api_endpoint>("override_api_endpoint", "override_ov_api"),
    json::optional<&GC::override_tunnel_mtu>("override_tunnel_mtu"),
    json::optional<&GC::non_primary_dns>("non_primary_dns"),
    json::optional<&GC::skiv_connector_token, deserialize_optional_connector_token_param>(
        "skiv_connector_token"),
    json::optional<&GC::skiv_tunnel_protocol, read_tunnel_protocol>("skiv_tunnel_protocol"),
    json::optional<&GC::qlog_log_until>("qlog_log_until"),
    json::required<&GC::registration_scope>("registration_scope"),
    json::required<&GC::pre_login_enabled>("pre_login_enabled"),
    json::optional<&GC::masque_settings>("masque_settings"),
    json::optional<&GC::emergency_disconnect>("emergency_disconnect"),
    json::required<&GC::register_interface_ip_with_dns>("register_interface_ip_with_dns"),
    json::required<&GC::anycast_split_ips>("anycast_split_ips"),
    json::required<&GC::compliance_environment>("compliance_environment"),
    json::required<&GC::firewall_scope>("firewall_scope"),
    json::required<&GC::sccm_vpn_boundary_support>("sccm_vpn_boundary_support"),
    json::required<&GC::enable_post_quantum>("enable_post_quantum"),
};

// A LAN member captured raw on the careful way, to be read after the record is complete.
struct KeptMember {
    bool minutes;  // lan_allow_minutes, else lan_allow_subnet_size
    json::RawValue value;
};

// The LAN settings stand flattened among the record's own keys: they are read from the kept
// members after the record itself is complete.
bool read_lan_allow_settings(json::Value record, const std::vector<KeptMember>& kept,
                             LanAllowSettings& out) {
    // Duplicates are detected here, since the careful way only captures; a repeated key fails
    // before its second value is read.
    bool minutes_seen = false, subnet_seen = false;
    for (const auto& m : kept) {
        bool& seen = m.minutes ? minutes_seen : subnet_seen;
        if (seen)
            return record.fail_after(m.minutes ? "duplicate field `lan_allow_minutes`"
                                               : "duplicate field `lan_allow_subnet_size`");
        seen = true;
        // Reads the captured value into the matching field of out; the first failure ends the
        // loop.
        bool ok = json::reread(
            record, m.value,
            [&](json::Value v) {
                return m.minutes ? json::read(v, out.minutes) : json::read(v, out.subnet_size);
            },
            true);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool deserialize_global_configuration_struct(json::Value v, GlobalConfiguration& out) {
    std::vector<KeptMember> kept;
    bool minutes_seen = false, subnet_seen = false;  // first try: read in place
    json::StructOptions<GC> opts;
    // The record cannot be given as a JSON array; per the tests, "[]" fails with an invalid-type
    // error.
    opts.array_form = false;
    auto other = [&](json::Value m, std::string_view key) {
        if (key != "lan_allow_minutes" && key != "lan_allow_subnet_size") return m.skip();
        const bool minutes = key == "lan_allow_minutes";
        // On a first try a duplicate or unreadable LAN value is not reported but handed over by
        // retry, so the careful way decides the error and its order against the record's own
        // errors.
        if (m.first_try()) {
            bool& seen = minutes ? minutes_seen : subnet_seen;
            if (seen) return m.retry();
            seen = true;
            auto& lan = out.lan_allow_settings;
            return (minutes ? json::read(m, lan.minutes) : json::read(m, lan.subnet_size)) ||
                   m.retry();
        }
        // On the careful way the value is only captured; type and duplicate checks wait until the
        // record is complete.
        KeptMember k{minutes, {}};
        if (!m.capture(k.value)) return false;
        kept.push_back(k);
        return true;
    };
    bool ok = json::read_struct_with(v, "struct GlobalConfiguration", out, fields, opts, other);
    // LAN members are read only after the record has succeeded, so a missing always_on is reported
    // before a bad lan_allow_subnet_size.
    if (!ok || !read_lan_allow_settings(v, kept, out.lan_allow_settings)) return false;
    // lan_access_time is never taken from the document, and it is cleared on each successful read.
    out.lan_access_time.reset();
    return true;
}

Result<std::unique_ptr<GlobalConfiguration>, json::Error> deserialize_global_configuration(
    std::string_view text) {
    auto cfg = std::make_unique<GlobalConfiguration>();
    // The last callback returns *cfg to its defaults, so values written by a pass that stopped
    // part-way do not remain for the next pass.
    auto r = json::read_document_with(
        text, [&](json::Value v) { return deserialize_global_configuration_struct(v, *cfg); },
        [&] { *cfg = GlobalConfiguration{}; });
    if (!r) return Err<json::Error>{std::move(r.error())};
    return cfg;
}

// --- settings with sources ---

namespace {

// Entry i is both the JSON name and the log name of SettingName value i, so the order must follow
// the enum.
constexpr std::string_view setting_names[] = {
    "AlwaysOn",
    "SwitchLocked",
    "AutoConnect",
    "OperationMode",
    "DisableForWifi",
    "DisableForEthernet",
    "DisableForNetworks",
    "Tulmo",
    "GatewayId",
    "DnsLogUntil",
    "OverrideSkivEndpoint",
    "Onboarding",
    "SplitConfig",
    "FallbackDomains",
    "ProxyPort",
    "DisableAutoFallback",
    "CaptivePortal",
    "SupportUrl",
    "Organization",
    "AuthClientId",
    "AuthClientSecret",
    "UnpauseTime",
    "AllowModeSwitch",
    "AllowUpdates",
    "AllowedToLeave",
    "ProfileId",
    "DisableConnectivityChecks",
    "OverrideApiEndpoint",
    "ForceDohOutsideTunnel",
    "OverrideDohEndpoint",
    "OverrideTunnelMtu",
    "NonPrimaryDns",
    "LanAccessTime",
    "LanAllowSettings",
    "LocalPolicyConfigName",
    "SkivTunnelProtocol",
    "QlogLogUntil",
    "RegistrationScope",
    "PreLogin",
    "MasqueSettings",
    "EmergencyDisconnect",
    "RegisterInterfaceIpWithDns",
    "AnycastSplitIps",
    "ComplianceEnvironment",
    "FirewallScope",
    "SccmVpnBoundarySupport",
    "EnablePostQuantum",
};
constexpr std::string_view source_json[] = {
    "derived", "network_policy",        "local_policy", "consumer_overrides", "user_set",
    "default", "registration_defaults", "api_defaults", "override",           "network_defaults",
    "not_set",
};
// Entry i is the log name of SettingSource value i, parallel to source_json; the JSON reader knows
// only the snake_case names, so "UserSet" is rejected there.
constexpr std::string_view source_log[] = {
    "Derived", "NetworkPolicy",        "LocalPolicy", "ConsumerOverrides", "UserSet",
    "Default", "RegistrationDefaults", "ApiDefaults", "Override",          "NetworkDefaults",
    "NotSet",
};

// Pairs names[i] with the enum value i, at compile time.
template <class E, std::size_t N>
constexpr std::array<json::EnumName<E>, N> enum_table(const std::string_view (&names)[N]) {
    std::array<json::EnumName<E>, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = {names[i], static_cast<E>(i)};
    return t;
}
constexpr auto setting_table = enum_table<SettingName>(setting_names);
constexpr auto source_table = enum_table<SettingSource>(source_json);

// Keys are read as setting names. Per the sources test, a repeated key keeps its later value, and
// the std::map holds entries in enum order, not document order.
bool read_sources(json::Value v, std::map<SettingName, SettingSource>& out) {
    return json::read_map(v, out, [](json::Value at, std::string_view key, SettingName& k) {
        return json::read_enum_key(at, key, k,
                                   std::span<const json::EnumName<SettingName>>(setting_table));
    });
}

}  // namespace

std::string_view log_name(SettingName v) {
    return setting_names[static_cast<std::size_t>(v)];
}
std::string_view log_name(SettingSource v) {
    return source_log[static_cast<std::size_t>(v)];
}

bool deserialize_setting_name(json::Value v, SettingName& out) {
    return json::read_unit_enum(v, out,
                                std::span<const json::EnumName<SettingName>>(setting_table));
}
bool deserialize_setting_source(json::Value v, SettingSource& out) {
    return json::read_unit_enum(v, out,
                                std::span<const json::EnumName<SettingSource>>(source_table));
}

// Both members are required; an array form is read by position as config then sources, so a
// one-element array fails on its length.
bool deserialize_configuration_with_sources(json::Value v, ConfigurationWithSources& out) {
    static constexpr json::Field<ConfigurationWithSources> cws_fields[] = {
        json::required<&ConfigurationWithSources::config>("config"),
        json::required<&ConfigurationWithSources::sources, read_sources>("sources"),
    };
    return json::read_struct(v, "struct ConfigurationWithSources", out, cws_fields);
}

}  // namespace skiv::settings
