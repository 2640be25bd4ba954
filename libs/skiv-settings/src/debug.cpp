// Debug (log) forms of the settings types.
#include "core/debug.hpp"
#include "skiv-settings/global_configuration.hpp"

namespace ss = skiv::settings;
using Ctx = fmt::format_context;

// The field name is the member name, and http_version prints through the MasqueHttpVersion name
// formatter.
Ctx::iterator fmt::formatter<ss::MasqueProtocolSettings>::format(
    const ss::MasqueProtocolSettings& v, Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "MasqueProtocolSettings")
        .field("http_version", v.http_version)
        .finish();
}

// Scope has no formatter, so its name is picked inline and used as the tuple name, with kind
// printed inside through log_name.
Ctx::iterator fmt::formatter<ss::RegistrationScope>::format(const ss::RegistrationScope& v,
                                                            Ctx& ctx) const {
    return skiv::debug_tuple(
        ctx.out(), v.scope == ss::RegistrationScope::Scope::System ? "System" : "User", v.kind);
}

namespace {
// A duration written in seconds with the unit s.
struct Secs {
    skiv::json::Duration d;
};
}  // namespace
// Inherits string_view's spec parsing and prints the text from duration_secs_debug, so any
// Duration wrapped in Secs shows in seconds.
template <>
struct fmt::formatter<Secs> : fmt::formatter<std::string_view> {
    auto format(const Secs& s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(ss::duration_secs_debug(s.d), ctx);
    }
};

// post_login_delay is copied into an optional Secs. A present delay then prints in seconds, and an
// absent one still prints as an empty optional.
Ctx::iterator fmt::formatter<ss::PreLoginOptions>::format(const ss::PreLoginOptions& v,
                                                          Ctx& ctx) const {
    std::optional<Secs> delay;
    if (v.post_login_delay) delay = Secs{*v.post_login_delay};
    return skiv::debug_struct(ctx.out(), "PreLoginOptions")
        .field("post_login_delay", delay)
        .finish();
}

// Single has no payload and prints its bare name. The default branch serves Named, the only kind
// left after the two cases.
Ctx::iterator fmt::formatter<ss::Config>::format(const ss::Config& v, Ctx& ctx) const {
    using K = ss::Config::Kind;
    switch (v.kind()) {
        case K::Single:
            return fmt::format_to(ctx.out(), "Single");
        case K::PreLogin:
            // This branch runs only when kind() is PreLogin, so get reads the alternative actually
            // held.
            return skiv::debug_tuple(ctx.out(), "PreLogin", v.get<K::PreLogin>());
        default:
            return skiv::debug_tuple(ctx.out(), "Named", v.get<K::Named>());
    }
}

Ctx::iterator fmt::formatter<ss::Organization>::format(const ss::Organization& v, Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "Organization").field("name", v.name).finish();
}

// The value is never read. Every SecretString, whether auth_client_secret, a connector token or
// tunnel_secret, prints the same fixed text.
Ctx::iterator fmt::formatter<ss::SecretString>::format(const ss::SecretString&, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "REDACTED");
}

// tunnel_secret goes through the SecretString formatter above, so only the two ids appear in logs.
Ctx::iterator fmt::formatter<ss::SkivConnectorToken>::format(const ss::SkivConnectorToken& v,
                                                             Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "SkivConnectorToken")
        .field("account_tag", v.account_tag)
        .field("tunnel_id", v.tunnel_id)
        .field("tunnel_secret", v.tunnel_secret)
        .finish();
}

// A V1 form prints the redacted token and then the parsed token. Any other form is V0 and prints
// the token alone.
Ctx::iterator fmt::formatter<ss::SkivConnectorTokenParam>::format(
    const ss::SkivConnectorTokenParam& v, Ctx& ctx) const {
    if (const auto* parsed = v.version.get_if<ss::SkivConnectorTokenParam::Version::V1>())
        return skiv::debug_tuple(ctx.out(), "V1", v.token, *parsed);
    return skiv::debug_tuple(ctx.out(), "V0", v.token);
}

// Prints the optional time itself, so an unset time shows as an empty optional.
Ctx::iterator fmt::formatter<ss::FutureSystemTime>::format(const ss::FutureSystemTime& v,
                                                           Ctx& ctx) const {
    return skiv::debug_tuple(ctx.out(), "FutureSystemTime", v.time);
}

// interval is wrapped in Secs so that it prints in seconds.
Ctx::iterator fmt::formatter<ss::PollInterval>::format(const ss::PollInterval& v, Ctx& ctx) const {
    return skiv::debug_tuple(ctx.out(), "PollInterval", Secs{v.interval});
}

// The empty name gives a nameless tuple of network and note.
Ctx::iterator fmt::formatter<ss::IpRule>::format(const ss::IpRule& v, Ctx& ctx) const {
    return skiv::debug_tuple(ctx.out(), "", v.network, v.note);
}

Ctx::iterator fmt::formatter<ss::HostRule>::format(const ss::HostRule& v, Ctx& ctx) const {
    return skiv::debug_tuple(ctx.out(), "", v.host, v.note);
}

// SplitConfig::Mode has no formatter of its own, so the mode is chosen inline as the struct name.
Ctx::iterator fmt::formatter<ss::SplitConfig>::format(const ss::SplitConfig& v, Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(),
                              v.mode == ss::SplitConfig::Mode::Exclude ? "Exclude" : "Include")
        .field("ips", v.ips)
        .field("hosts", v.hosts)
        .finish();
}

Ctx::iterator fmt::formatter<ss::AnycastSplitIps>::format(const ss::AnycastSplitIps& v,
                                                          Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "AnycastSplitIps")
        .field("always_exclude", v.always_exclude)
        .field("always_include", v.always_include)
        .finish();
}

Ctx::iterator fmt::formatter<ss::FallbackDomain>::format(const ss::FallbackDomain& v,
                                                         Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "FallbackDomain")
        .field("suffix", v.suffix)
        .field("description", v.description)
        .field("dns_server", v.dns_server)
        .finish();
}

namespace {
// A number printed as name(n) for the LAN settings below. n is 64-bit, so the 32-bit subnet_size
// widens into it without loss.
struct Named {
    std::string_view name;
    std::uint64_t n;
};
}  // namespace
template <>
struct fmt::formatter<Named> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    auto format(const Named& v, Ctx& ctx) const {
        // For example, Named{"SubnetSize", 24} prints SubnetSize(24).
        return fmt::format_to(ctx.out(), "{}({})", v.name, v.n);
    }
};

// minutes becomes an optional Named only when it is set; for example, 30 prints
// LanAllowMinutes(30). subnet_size is always wrapped, and prints as SubnetSize(24) by default.
Ctx::iterator fmt::formatter<ss::LanAllowSettings>::format(const ss::LanAllowSettings& v,
                                                           Ctx& ctx) const {
    std::optional<Named> minutes;
    if (v.minutes) minutes = Named{"LanAllowMinutes", *v.minutes};
    return skiv::debug_struct(ctx.out(), "LanAllowSettings")
        .field("minutes", minutes)
        .field("subnet_size", Named{"SubnetSize", v.subnet_size})
        .finish();
}

// poll_interval uses the PollInterval formatter, so it appears in seconds.
Ctx::iterator fmt::formatter<ss::EmergencyDisconnect>::format(const ss::EmergencyDisconnect& v,
                                                              Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "EmergencyDisconnect")
        .field("disconnect", v.disconnect)
        .field("timestamp", v.timestamp)
        .field("poll_interval", v.poll_interval)
        .finish();
}

// Until prints its instant. Any other kind, which can only be Indefinitely, prints the bare name.
Ctx::iterator fmt::formatter<ss::Deadline>::format(const ss::Deadline& v, Ctx& ctx) const {
    if (const auto* until = v.get_if<ss::Deadline::Kind::Until>())
        return skiv::debug_tuple(ctx.out(), "Until", *until);
    return fmt::format_to(ctx.out(), "Indefinitely");
}

// Lists the members in their declaration order, and a member added to GlobalConfiguration appears
// in logs only once it is added here. The secret members print through their own formatters.
Ctx::iterator fmt::formatter<ss::GlobalConfiguration>::format(const ss::GlobalConfiguration& v,
                                                              Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "GlobalConfiguration")
        .field("always_on", v.always_on)
        .field("switch_locked", v.switch_locked)
        .field("auto_connect", v.auto_connect)
        .field("operation_mode", v.operation_mode)
        .field("disable_for_wifi", v.disable_for_wifi)
        .field("disable_for_ethernet", v.disable_for_ethernet)
        .field("disable_for_networks", v.disable_for_networks)
        .field("tulmo", v.tulmo)
        .field("gateway_id", v.gateway_id)
        .field("dns_log_until", v.dns_log_until)
        .field("onboarding", v.onboarding)
        .field("split_config", v.split_config)
        .field("fallback_domains", v.fallback_domains)
        .field("disable_auto_fallback", v.disable_auto_fallback)
        .field("captive_portal", v.captive_portal)
        .field("support_url", v.support_url)
        .field("organization", v.organization)
        .field("config_name", v.config_name)
        .field("auth_client_id", v.auth_client_id)
        .field("auth_client_secret", v.auth_client_secret)
        .field("allow_mode_switch", v.allow_mode_switch)
        .field("unpause_time", v.unpause_time)
        .field("allow_updates", v.allow_updates)
        .field("allowed_to_leave", v.allowed_to_leave)
        .field("profile_id", v.profile_id)
        .field("disable_connectivity_checks", v.disable_connectivity_checks)
        .field("doh_outside_tunnel", v.doh_outside_tunnel)
        .field("override_skiv_endpoint", v.override_skiv_endpoint)
        .field("override_doh_endpoint", v.override_doh_endpoint)
        .field("override_api_endpoint", v.override_api_endpoint)
        .field("override_tunnel_mtu", v.override_tunnel_mtu)
        .field("non_primary_dns", v.non_primary_dns)
        .field("skiv_connector_token", v.skiv_connector_token)
        .field("lan_access_time", v.lan_access_time)
        .field("lan_allow_settings", v.lan_allow_settings)
        .field("skiv_tunnel_protocol", v.skiv_tunnel_protocol)
        .field("qlog_log_until", v.qlog_log_until)
        .field("registration_scope", v.registration_scope)
        .field("pre_login_enabled", v.pre_login_enabled)
        .field("masque_settings", v.masque_settings)
        .field("emergency_disconnect", v.emergency_disconnect)
        .field("register_interface_ip_with_dns", v.register_interface_ip_with_dns)
        .field("anycast_split_ips", v.anycast_split_ips)
        .field("compliance_environment", v.compliance_environment)
        .field("firewall_scope", v.firewall_scope)
        .field("sccm_vpn_boundary_support", v.sccm_vpn_boundary_support)
        .field("enable_post_quantum", v.enable_post_quantum)
        .finish();
}

// std::map iterates by key, so the sources appear in SettingName enumerator order.
Ctx::iterator fmt::formatter<ss::ConfigurationWithSources>::format(
    const ss::ConfigurationWithSources& v, Ctx& ctx) const {
    return skiv::debug_struct(ctx.out(), "ConfigurationWithSources")
        .field("config", v.config)
        .field("sources", v.sources)
        .finish();
}
