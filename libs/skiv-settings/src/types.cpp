/*
 * Reads and writes the smaller settings types: enum names, tagged and untagged unions, token and
 * rule records, and durations. Enums are read through name tables with read_unit_enum, and most
 * writers index the same tables by enum value. Config and SplitConfig each have two JSON forms. On
 * a first try each is read in one pass and any doubt is handed over by retry; on other passes
 * read_untagged tries each form in turn. Record readers bind member names to fields through
 * json::Field tables.
 */
#include "skiv-settings/types.hpp"

namespace skiv::settings {

namespace {

template <class E>
constexpr std::size_t idx(E e) {
    return static_cast<std::size_t>(e);
}

// Two names map to Malware, so this table has four entries for three values and cannot be indexed
// by enum value.
constexpr json::EnumName<TulmoMode> tulmo_names[] = {{"Off", TulmoMode::Off},
                                                     {"Malware", TulmoMode::Malware},
                                                     {"block_malware", TulmoMode::Malware},
                                                     {"Full", TulmoMode::Full}};
// The writer indexes this table by enum value, so the entries stay in enum order. Lookups are
// case-sensitive, so "Masque" falls to the WireGuard fallback.
constexpr json::EnumName<TunnelProtocol> tunnel_names[] = {
    {"masque", TunnelProtocol::Masque}, {"wireguard", TunnelProtocol::Wireguard}};
constexpr json::EnumName<ComplianceEnvironment> compliance_names[] = {
    {"fedramp_high", ComplianceEnvironment::FedrampHigh},
    {"normal", ComplianceEnvironment::Normal}};
constexpr json::EnumName<MasqueHttpVersion> masque_names[] = {
    {"h2_only", MasqueHttpVersion::H2Only},
    {"h3_only", MasqueHttpVersion::H3Only},
    {"h3_with_h2_fallback", MasqueHttpVersion::H3WithH2Fallback}};
constexpr json::EnumName<FirewallScope> firewall_names[] = {
    {"default_route", FirewallScope::DefaultRouteInterfaces},
    {"all", FirewallScope::AllInterfaces}};
constexpr json::EnumName<RegistrationKind> kind_names[] = {
    {"pre_login", RegistrationKind::PreLogin}, {"default", RegistrationKind::Default}};

}  // namespace

// Positional: Off, Malware and Full are values 0, 1 and 2.
std::string_view log_name(TulmoMode v) {
    constexpr std::string_view n[] = {"Off", "Malware", "Full"};
    return n[idx(v)];
}
std::string_view log_name(TunnelProtocol v) {
    return v == TunnelProtocol::Masque ? "Masque" : "Wireguard";
}
std::string_view log_name(ComplianceEnvironment v) {
    return v == ComplianceEnvironment::FedrampHigh ? "FedrampHigh" : "Normal";
}
std::string_view log_name(MasqueHttpVersion v) {
    constexpr std::string_view n[] = {"H2Only", "H3Only", "H3WithH2Fallback"};
    return n[idx(v)];
}
std::string_view log_name(FirewallScope v) {
    return v == FirewallScope::DefaultRouteInterfaces ? "DefaultRouteInterfaces" : "AllInterfaces";
}
std::string_view log_name(RegistrationKind v) {
    return v == RegistrationKind::PreLogin ? "PreLogin" : "Default";
}

bool deserialize_tulmo_mode(json::Value v, TulmoMode& out) {
    return json::read_unit_enum(v, out, tulmo_names);
}
// Every name other than "masque" means WireGuard.
bool deserialize_tunnel_protocol(json::Value v, TunnelProtocol& out) {
    // The fallback covers unknown strings only; per the tests, null still fails with "expected
    // value".
    return json::read_unit_enum(v, out, tunnel_names,
                                std::optional<TunnelProtocol>(TunnelProtocol::Wireguard));
}
bool deserialize_compliance_environment(json::Value v, ComplianceEnvironment& out) {
    return json::read_unit_enum(v, out, compliance_names);
}
bool deserialize_masque_http_version(json::Value v, MasqueHttpVersion& out) {
    return json::read_unit_enum(v, out, masque_names);
}
bool deserialize_firewall_scope(json::Value v, FirewallScope& out) {
    return json::read_unit_enum(v, out, firewall_names);
}
bool deserialize_registration_kind(json::Value v, RegistrationKind& out) {
    return json::read_unit_enum(v, out, kind_names);
}

bool deserialize_masque_protocol_settings(json::Value v, MasqueProtocolSettings& out) {
    static constexpr json::Field<MasqueProtocolSettings> fields[] = {
        json::required<&MasqueProtocolSettings::http_version>("masque_http_version")};
    return json::read_struct(v, "struct MasqueProtocolSettings", out, fields);
}

// Each variant is an object with one key, system or user, whose value is the registration kind,
// e.g. {"user":{"pre_login":null}} gives User with PreLogin.
bool deserialize_registration_scope(json::Value v, RegistrationScope& out) {
    using Scope = RegistrationScope::Scope;
    static constexpr json::Variant<RegistrationScope> variants[] = {
        {"system", json::VariantKind::Newtype,
         [](json::Value p, RegistrationScope& o) {
             o.scope = Scope::System;
             return deserialize_registration_kind(p, o.kind);
         }},
        {"user", json::VariantKind::Newtype,
         [](json::Value p, RegistrationScope& o) {
             o.scope = Scope::User;
             return deserialize_registration_kind(p, o.kind);
         }},
    };
    return json::read_tagged_union(v, out, variants);
}

namespace {

// {"type": "pre_login" | 0 | "single" | 1, ...}; for PreLogin the other members are the options.
// The delay is read only once the type is known; a first try reads it at once instead.
bool read_tagged_config(json::Value v, Config& out) {
    // kind stays empty until a valid type is read. delay holds the raw value for a later pass, and
    // delay_secs holds the number, with null read as none.
    std::optional<Config::Kind> kind;
    bool tag_seen = false, delay_seen = false;
    json::RawValue delay;
    std::optional<std::uint64_t> delay_secs;
    if (!v.for_each_member([&](std::string_view key, json::Value m) {
            if (key == "type") {
                if (tag_seen) return m.fail("duplicate field `type`");
                tag_seen = true;
                auto k = m.kind();
                if (k == json::Kind::String) {
                    std::string_view tag;
                    if (!m.read_string(tag)) return false;
                    if (tag == "pre_login") kind = Config::Kind::PreLogin;
                    if (tag == "single") kind = Config::Kind::Single;
                    return kind ? true : m.fail("unknown variant");
                }
                // Starts outside 0 and 1; any other integer, such as 2, fails with invalid value.
                std::uint64_t n = 2;
                if (!m.read_u64(n, "variant identifier")) return false;
                if (n == 0) kind = Config::Kind::PreLogin;
                if (n == 1) kind = Config::Kind::Single;
                return kind ? true : m.fail("invalid value");
            }
            if (key == "post_login_delay") {
                if (delay_seen) return m.fail("duplicate field `post_login_delay`");
                delay_seen = true;
                // A bad delay on a first try goes to retry even for a single record, whose later
                // pass ignores the delay; {"type":"single","post_login_delay":"x"} is then
                // accepted.
                if (m.first_try()) return json::read(m, delay_secs) || m.retry();
                return m.capture(delay);
            }
            // Other members are skipped without any check.
            return m.skip();
        }))
        return false;
    if (!kind) return v.fail_after("missing field `type`");
    // A Single record drops any delay, so {"type":1,"post_login_delay":"ignored"} is accepted.
    if (*kind != Config::Kind::PreLogin) {
        out = *kind;
        return true;
    }
    auto& options = out.emplace<Config::Kind::PreLogin>();
    if (!delay_seen) return true;
    // On a first try delay_secs was already filled in the member loop; otherwise the captured raw
    // value is read now that the type is known to be PreLogin.
    if (!v.first_try() &&
        !json::reread(
            v, delay, [&](json::Value d) { return json::read(d, delay_secs); }, true))
        return false;
    // Whole seconds only, e.g. 7 gives a 7 s delay; a null delay leaves none.
    if (delay_secs) options.post_login_delay = json::Duration{*delay_secs, 0};
    return true;
}

bool read_named_config(json::Value v, Config& out) {
    return v.read_string(out.emplace<Config::Kind::Named>());
}

}  // namespace

bool deserialize_mdm_config(json::Value v, Config& out) {
    // A string fits the named form only, and the object form fails on it without a trace: read it
    // in place. A first try also reads an object in place, as the only form that can fit it.
    const auto kind = v.kind();
    if (kind == json::Kind::String || (kind == json::Kind::Object && v.first_try())) {
        Config c;
        bool ok = kind == json::Kind::String ? read_named_config(v, c) : read_tagged_config(v, c);
        // A failed string read is final, but a failed object read goes to retry so that the
        // careful way can report it.
        if (!ok) return kind == json::Kind::String ? false : v.retry();
        out = std::move(c);
        return true;
    }
    if (!kind) return false;
    // Forms are tried in order, the tagged object first and then the name; if none fits, the error
    // is "data did not match any variant of untagged enum Config".
    static constexpr json::ReadFn<Config> forms[] = {read_tagged_config, read_named_config};
    return json::read_untagged(v, "Config", out, forms);
}

// Lowercases ASCII letters only; other bytes pass unchanged, so "ÄCME Corp" becomes "Äcme corp".
Organization organization_from_string(std::string_view s) {
    Organization o{std::string(s)};
    for (char& c : o.name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return o;
}

bool deserialize_organization(json::Value v, Organization& out) {
    std::string_view s;
    if (!v.read_string(s)) return false;
    out = organization_from_string(s);
    return true;
}

bool deserialize_secret_string(json::Value v, SecretString& out) {
    std::string s;
    if (!v.read_string(s)) return false;
    out = SecretString(std::move(s));
    return true;
}

// The token record uses the keys a, t and s, and all three are required.
bool deserialize_connector_token(json::Value v, SkivConnectorToken& out) {
    static constexpr json::Field<SkivConnectorToken> fields[] = {
        json::required<&SkivConnectorToken::account_tag>("a"),
        json::required<&SkivConnectorToken::tunnel_id>("t"),
        json::required<&SkivConnectorToken::tunnel_secret>("s"),
    };
    return json::read_struct(v, "struct SkivConnectorToken", out, fields);
}

bool deserialize_optional_connector_token_param(json::Value v,
                                                std::optional<SkivConnectorTokenParam>& out) {
    // A JSON null gives no token rather than an error.
    if (v.take_null()) {
        out.reset();
        return true;
    }
    if (v.failed()) return false;
    using Version = SkivConnectorTokenParam::Version;
    // V1 is a two-element array of the token text and its parsed record; V0 is the token text
    // alone, with no parsed form.
    static constexpr json::Variant<SkivConnectorTokenParam> variants[] = {
        {"V1", json::VariantKind::Tuple,
         [](json::Value p, SkivConnectorTokenParam& o) {
             // The V1 payload is emplaced before the array is read, so element 1 is read straight
             // into it while element 0 goes to the shared token field.
             auto& parsed = o.version.emplace<Version::V1>();
             return json::read_fixed_array(p, "tuple variant SkivConnectorTokenParam::V1", 2,
                                           [&](json::Value e, std::size_t i) {
                                               return i == 0
                                                          ? deserialize_secret_string(e, o.token)
                                                          : deserialize_connector_token(e, parsed);
                                           });
         }},
        {"V0", json::VariantKind::Newtype,
         [](json::Value p, SkivConnectorTokenParam& o) {
             o.version = Version::V0;
             return deserialize_secret_string(p, o.token);
         }},
    };
    // emplace starts from a fresh param, so nothing from an earlier value remains.
    return json::read_tagged_union(v, out.emplace(), variants);
}

// --- network and time records ---

bool deserialize_future_system_time(json::Value v, FutureSystemTime& out) {
    return json::read(v, out.time);
}
bool deserialize_poll_interval(json::Value v, PollInterval& out) {
    return json::read(v, out.interval);
}

namespace {

// A rule is a two-element array, network then note; a one-element rule makes the split_config read
// fail.
bool read_ip_rule(json::Value v, IpRule& out) {
    return json::read_fixed_array(v, "a tuple of size 2", 2, [&](json::Value e, std::size_t i) {
        return i == 0 ? json::read(e, out.network) : json::read(e, out.note);
    });
}
bool read_host_rule(json::Value v, HostRule& out) {
    return json::read_fixed_array(v, "a tuple of size 2", 2, [&](json::Value e, std::size_t i) {
        return i == 0 ? json::read(e, out.host) : json::read(e, out.note);
    });
}
// Each element is appended before it is read, so a failed element stays at the end of out.
bool read_ip_rules(json::Value v, std::vector<IpRule>& out) {
    return v.for_each_element(
        [&](json::Value e, std::size_t) { return read_ip_rule(e, out.emplace_back()); });
}
bool read_host_rules(json::Value v, std::vector<HostRule>& out) {
    return v.for_each_element(
        [&](json::Value e, std::size_t) { return read_host_rule(e, out.emplace_back()); });
}

// Reads one form of SplitConfig, with M choosing the key names. Both lists are required, the array
// form is off, and mode is set before reading.
template <SplitConfig::Mode M>
bool read_split_form(json::Value v, SplitConfig& out) {
    constexpr bool exclude = M == SplitConfig::Mode::Exclude;
    static constexpr json::Field<SplitConfig> fields[] = {
        json::required<&SplitConfig::ips, read_ip_rules>(exclude ? "excluded_ips" : "included_ips"),
        json::required<&SplitConfig::hosts, read_host_rules>(exclude ? "excluded_hosts"
                                                                     : "included_hosts"),
    };
    json::StructOptions<SplitConfig> opts;
    opts.array_form = false;
    out.mode = M;
    return json::read_struct(
        v, exclude ? "struct variant SplitConfig::Exclude" : "struct variant SplitConfig::Include",
        out, fields, opts);
}

bool read_keyed_ip_list(json::Value v, std::vector<json::IpAddr>& out) {
    return v.for_each_element([&](json::Value e, std::size_t) {
        return deserialize_keyed_ip_addr(e, out.emplace_back());
    });
}

// Both forms in one pass over the value: each form's members are read as they come, and the
// first complete form wins. Whatever this cannot settle is left to the careful way.
bool read_split_config_in_place(json::Value v, SplitConfig& out) {
    // Row 0 holds the Exclude keys and row 1 the Include keys. This row order makes Exclude win
    // when both forms are complete, just as the careful way tries Exclude first.
    static constexpr std::string_view keys[2][2] = {{"excluded_ips", "excluded_hosts"},
                                                    {"included_ips", "included_hosts"}};
    SplitConfig forms[2];
    forms[1].mode = SplitConfig::Mode::Include;
    // seen[f][k] marks key k of form f as read; a second sighting goes to retry so that the
    // careful way reports the duplicate.
    bool seen[2][2] = {};
    if (v.kind() != json::Kind::Object) return v.retry();
    bool ok = v.for_each_member([&](std::string_view key, json::Value m) {
        for (std::size_t f = 0; f < 2; ++f) {
            for (std::size_t k = 0; k < 2; ++k) {
                if (key != keys[f][k]) continue;
                if (seen[f][k]) return m.retry();
                seen[f][k] = true;
                // A bad value retries even when its form would lose, since only the careful way
                // can tell whether the other form still succeeds, e.g. included_ips holding 5
                // beside a complete Exclude form.
                return (k == 0 ? read_ip_rules(m, forms[f].ips)
                               : read_host_rules(m, forms[f].hosts))
                           ? true
                           : m.retry();
            }
        }
        return m.skip();
    });
    if (!ok) return v.retry();
    // E.g. with included_ips, included_hosts, excluded_ips and excluded_hosts all present, form 0
    // is complete, so out becomes Exclude even though Include came first.
    for (std::size_t f = 0; f < 2; ++f) {
        if (seen[f][0] && seen[f][1]) {
            out = std::move(forms[f]);
            return true;
        }
    }
    // If neither form is complete, e.g. only excluded_ips is present, the careful way reports that
    // no variant matched.
    return v.retry();
}

}  // namespace

bool deserialize_split_config(json::Value v, SplitConfig& out) {
    if (v.first_try()) return read_split_config_in_place(v, out);
    // Exclude is tried before Include, matching the row order of the in-place reader.
    static constexpr json::ReadFn<SplitConfig> forms[] = {
        read_split_form<SplitConfig::Mode::Exclude>, read_split_form<SplitConfig::Mode::Include>};
    return json::read_untagged(v, "SplitConfig", out, forms);
}

// Unwraps {"ip": address} to the bare address. The array form is also read, so [] fails as a
// struct of one element.
bool deserialize_keyed_ip_addr(json::Value v, json::IpAddr& out) {
    struct Keyed {
        json::IpAddr ip;
    } k;
    static constexpr json::Field<Keyed> fields[] = {json::required<&Keyed::ip>("ip")};
    if (!json::read_struct(v, "struct KeyedIpAddr", k, fields)) return false;
    out = k.ip;
    return true;
}

bool deserialize_anycast_split_ips(json::Value v, AnycastSplitIps& out) {
    // Both lists default when absent, so {} is accepted.
    static constexpr json::Field<AnycastSplitIps> fields[] = {
        json::defaulted<&AnycastSplitIps::always_exclude, read_keyed_ip_list>("always_exclude"),
        json::defaulted<&AnycastSplitIps::always_include, read_keyed_ip_list>("always_include"),
    };
    return json::read_struct(v, "struct AnycastSplitIps", out, fields);
}

bool deserialize_fallback_domain(json::Value v, FallbackDomain& out) {
    // Only suffix is required; the array form needs all three elements, so ["a.b",null] fails with
    // invalid length 2.
    static constexpr json::Field<FallbackDomain> fields[] = {
        json::required<&FallbackDomain::suffix>("suffix"),
        json::optional<&FallbackDomain::description>("description"),
        json::optional<&FallbackDomain::dns_server>("dns_server"),
    };
    return json::read_struct(v, "struct FallbackDomain", out, fields);
}

bool deserialize_fallback_domain_list(json::Value v, std::vector<FallbackDomain>& out) {
    return json::read(v, out);
}

bool deserialize_emergency_disconnect(json::Value v, EmergencyDisconnect& out) {
    static constexpr json::Field<EmergencyDisconnect> fields[] = {
        json::required<&EmergencyDisconnect::disconnect>("disconnect"),
        json::required<&EmergencyDisconnect::timestamp>("timestamp"),
        json::required<&EmergencyDisconnect::poll_interval>("poll_interval"),
    };
    return json::read_struct(v, "struct EmergencyDisconnect", out, fields);
}

bool deserialize_optional_emergency_disconnect(json::Value v,
                                               std::optional<EmergencyDisconnect>& out) {
    return json::read(v, out);
}

// --- writers ---

void write_value(json::Writer& w, TulmoMode v) {
    // Uses log_name rather than tulmo_names, because indexing that table by value would write
    // block_malware for Full.
    w.string(log_name(v));
}
void write_value(json::Writer& w, TunnelProtocol v) {
    // Indexing needs the table in enum order, Masque then Wireguard.
    w.string(tunnel_names[idx(v)].name);
}
void write_value(json::Writer& w, ComplianceEnvironment v) {
    w.string(compliance_names[idx(v)].name);
}
void write_value(json::Writer& w, MasqueHttpVersion v) {
    w.string(masque_names[idx(v)].name);
}
void write_value(json::Writer& w, const MasqueProtocolSettings& v) {
    w.begin_object();
    w.key("masque_http_version");
    write_value(w, v.http_version);
    w.end_object();
}
// Writes the shapes that read_named_config and read_tagged_config accept: a bare string for Named,
// and an object tagged by type otherwise.
void write_value(json::Writer& w, const Config& v) {
    switch (v.kind()) {
        case Config::Kind::Named:
            w.string(v.get<Config::Kind::Named>());
            return;
        case Config::Kind::Single:
            w.begin_object();
            w.key("type");
            w.string("single");
            w.end_object();
            return;
        case Config::Kind::PreLogin:
            w.begin_object();
            w.key("type");
            w.string("pre_login");
            if (const auto& d = v.get<Config::Kind::PreLogin>().post_login_delay) {
                // Whole seconds, rounding half a second up.
                w.key("post_login_delay");
                // The bound check keeps the largest secs from wrapping to zero. The fraction is
                // lost, so a delay of 2.5 s written and read back becomes 3 s.
                w.uint(d->secs + (d->nanos >= 500'000'000 && d->secs < UINT64_MAX ? 1 : 0));
            }
            w.end_object();
            return;
    }
}

std::string duration_secs_debug(const json::Duration& d) {
    return json::duration_debug(d);
}

}  // namespace skiv::settings
