/*
 * Tests the settings readers end to end, mostly through deserialize_global_configuration on
 * documents built from a base of required keys. Doc edits that list of key and raw-JSON pairs, and
 * outcome reduces a result to "ok" or to its message without a position, so most checks compare
 * strings. The cases cover the order of required keys, defaults, per-field errors, duplicates and
 * aliases, alternative accepted forms, agreement between a first try and the careful way, pause
 * deadlines, the debug form of a fixture file, redaction in logs, the sources map, and the
 * writers.
 */
#include "skiv-settings/global_configuration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log_files/capture.hpp"
#include "log_files/log.hpp"

namespace json = skiv::json;
namespace ss = skiv::settings;

namespace {

// The required keys with plain values, in order; tests replace, drop or add members.
std::vector<std::pair<std::string, std::string>> base_members() {
    // The values are small ones that pass: a zero unpause time gives no pause, a null
    // auth_client_secret gives none, and the network list repeats "b" to show the set removing
    // duplicates.
    return {
        {"always_on", "true"},
        {"switch_locked", "false"},
        {"operation_mode", "\"Skiv\""},
        {"disable_for_wifi", "false"},
        {"disable_for_ethernet", "false"},
        {"disable_for_networks", "[\"b\",\"a\",\"b\"]"},
        {"onboarding", "false"},
        {"split_config", R"({"excluded_ips":[],"excluded_hosts":[]})"},
        {"fallback_domains", "[]"},
        {"disable_auto_fallback", "false"},
        {"auth_client_secret", "null"},
        {"unpause_time", R"({"secs":0,"nanos":0})"},
        {"allow_updates", "false"},
        {"registration_scope", R"({"system":"default"})"},
        {"pre_login_enabled", "false"},
        {"register_interface_ip_with_dns", "false"},
        {"anycast_split_ips", "{}"},
        {"compliance_environment", "\"normal\""},
        {"firewall_scope", "\"all\""},
        {"sccm_vpn_boundary_support", "false"},
        {"enable_post_quantum", "false"},
    };
}

struct Doc {
    // Each Doc starts as a copy of the base list; Doc{{}} starts empty instead and prints {}.
    std::vector<std::pair<std::string, std::string>> members = base_members();
    // Replaces the value of the first member named k and otherwise appends, so it can also add an
    // optional key.
    Doc& set(const std::string& k, const std::string& v) {
        for (auto& m : members)
            if (m.first == k) return m.second = v, *this;
        members.emplace_back(k, v);
        return *this;
    }
    // Always appends, even when k exists; this is how the tests produce duplicate keys.
    Doc& add(const std::string& k, const std::string& v) {
        members.emplace_back(k, v);
        return *this;
    }
    // Removes every member named k.
    Doc& drop(const std::string& k) {
        std::erase_if(members, [&](const auto& m) { return m.first == k; });
        return *this;
    }
    std::string str() const {
        std::string s = "{";
        // Members are joined by commas with no spaces. A comma goes before every member but the
        // first, which is found by the string being longer than "{".
        for (const auto& [k, v] : members) s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
        return s + "}";
    }
};

// The message without its position, or "ok".
std::string outcome(const Doc& d) {
    auto r = ss::deserialize_global_configuration(d.str());
    if (r) return "ok";
    const auto& m = r.error().message;
    // Cuts at the last " at line " so the expected messages need no positions; a message without
    // that text is kept whole.
    return m.substr(0, m.rfind(" at line "));
}

ss::GlobalConfiguration read_ok(const Doc& d) {
    auto r = ss::deserialize_global_configuration(d.str());
    EXPECT_TRUE(r) << r.error().message << "\n" << d.str();
    // On failure the test is already marked failed, and a default record is returned so the caller
    // can go on.
    return r ? *r.value() : ss::GlobalConfiguration{};
}

std::string fixture() {
    // SKIV_SOURCE_DIR must expand to a string literal, since the path is joined to it by literal
    // concatenation.
    std::ifstream f(SKIV_SOURCE_DIR "/bench/settings/settings.json");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(GlobalConfiguration, RequiredKeysInOrder) {
    // An empty object names the first required key of the field table.
    EXPECT_EQ(outcome(Doc{{}}), "missing field `always_on`");
    // With two keys missing, only the one earlier in the field table is reported.
    EXPECT_EQ(outcome(Doc().drop("enable_post_quantum").drop("always_on")),
              "missing field `always_on`");
    // Each required key alone missing is reported by name.
    for (const auto& [key, _] : base_members())
        EXPECT_EQ(outcome(Doc().drop(key)), "missing field `" + key + "`");
    // A key differing only in case is unknown and skipped; the real one is still required.
    EXPECT_EQ(outcome(Doc().drop("always_on").add("Always_on", "true")),
              "missing field `always_on`");
    // Unknown keys are skipped together with their whole nested values.
    EXPECT_EQ(outcome(Doc().add("x", "{\"y\":[null]}").add("z", "null")), "ok");
    // This message keeps its position, since it does not go through outcome.
    EXPECT_EQ(ss::deserialize_global_configuration("[]").error().message,
              "invalid type: sequence, expected struct GlobalConfiguration at line 1 column 1");
}

TEST(GlobalConfiguration, Defaults) {
    auto c = read_ok(Doc());
    EXPECT_EQ(c.skiv_tunnel_protocol, ss::TunnelProtocol::Wireguard);
    EXPECT_EQ(c.masque_settings.http_version, ss::MasqueHttpVersion::H3WithH2Fallback);
    // Absent LAN keys leave minutes unset and a subnet size of 24.
    EXPECT_EQ(c.lan_allow_settings, (ss::LanAllowSettings{std::nullopt, 24}));
    // The set sorts the names and drops the repeated "b".
    EXPECT_EQ(c.disable_for_networks, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(c.unpause_time);
    EXPECT_FALSE(c.auth_client_secret);
    EXPECT_FALSE(c.dns_log_until.time);
    auto def = ss::default_global_configuration();
    // The default record prints like a parsed one once always_on and the network list match the
    // defaults, so every other base value equals its default.
    EXPECT_EQ(
        fmt::format("{}", *def),
        fmt::format("{}",
                    read_ok(Doc().set("always_on", "false").set("disable_for_networks", "[]"))));
}

TEST(GlobalConfiguration, FieldErrors) {
    struct Case {
        std::string key, value, outcome;
    };
    // Points of note: null fails for the tunnel protocol despite its string fallback; "-0" and
    // "1e1" read as floats, not integers; a socket address needs a port, and a scope id of x is
    // rejected; an unknown member inside unpause_time is rejected; a SkivProxy port above 65535
    // fails as u16; FallbackDomain, EmergencyDisconnect and KeyedIpAddr take array forms that fail
    // here on length; and a split form with one list missing, or a bad rule, ends in the
    // untagged-enum error.
    const Case cases[] = {
        {"skiv_tunnel_protocol", "null", "expected value"},
        {"masque_settings", "null", "invalid type: null, expected struct MasqueProtocolSettings"},
        {"registration_scope", "null", "expected value"},
        {"compliance_environment", "null", "expected value"},
        {"firewall_scope", "\"AllInterfaces\"",
         "unknown variant `AllInterfaces`, expected `default_route` or `all`"},
        {"lan_allow_subnet_size", "null", "invalid type: null, expected u32"},
        {"lan_allow_subnet_size", "4294967296",
         "invalid value: integer `4294967296`, expected u32"},
        {"always_on", "1", "invalid type: integer `1`, expected a boolean"},
        {"auto_connect", "-1", "invalid value: integer `-1`, expected u64"},
        {"auto_connect", "-0", "invalid type: floating point `-0.0`, expected u64"},
        {"captive_portal", "1e1", "invalid type: floating point `10.0`, expected u64"},
        {"lan_allow_minutes", "-0", "invalid type: floating point `-0.0`, expected u64"},
        {"lan_allow_subnet_size", "-0", "invalid type: floating point `-0.0`, expected u32"},
        {"override_skiv_endpoint", R"("[fe80::1%x]:443")", "invalid socket address syntax"},
        {"tulmo", "\"malware\"",
         "unknown variant `malware`, expected one of `Off`, `Malware`, `block_malware`, `Full`"},
        {"operation_mode", "\"SkivProxy\"", "invalid type: unit variant, expected newtype variant"},
        {"operation_mode", "{\"SkivProxy\":65536}", "invalid value: integer `65536`, expected u16"},
        {"operation_mode", "{\"SkivProxy\":-1}", "invalid value: integer `-1`, expected u16"},
        {"operation_mode", "{\"DnsOverTls\":1}",
         "invalid type: integer `1`, expected unit variant"},
        {"operation_mode", "{\"Skiv\":null,\"TunnelOnly\":null}", "expected value"},
        {"operation_mode", "0", "expected value"},
        {"operation_mode", "\"dnsoverhttps\"",
         "unknown variant `dnsoverhttps`, expected one of `DnsOverHttps`, `DnsOverTls`, `Skiv`, "
         "`SkivWithDnsOverHttps`, "
         "`SkivWithDnsOverTls`, `SkivProxy`, `PostureOnly`, `TunnelOnly`"},
        {"split_config", R"({"excluded_ips":[]})",
         "data did not match any variant of untagged enum SplitConfig"},
        {"split_config", R"({"excluded_ips":[["10.0.0.1",null]],"excluded_hosts":[]})",
         "data did not match any variant of untagged enum SplitConfig"},
        {"split_config", R"({"excluded_ips":[["10.0.0.0/8"]],"excluded_hosts":[]})",
         "data did not match any variant of untagged enum SplitConfig"},
        {"config_name", "5", "data did not match any variant of untagged enum Config"},
        {"config_name", R"({"type":"pre_login","post_login_delay":-5})",
         "data did not match any variant of untagged enum Config"},
        {"skiv_connector_token", "\"V0\"", "invalid type: unit variant, expected newtype variant"},
        {"skiv_connector_token", "\"V1\"", "invalid type: unit variant, expected tuple variant"},
        {"skiv_connector_token", R"({"V1":["t"]})",
         "invalid length 1, expected tuple variant SkivConnectorTokenParam::V1"},
        {"skiv_connector_token", R"({"V2":"t"})", "unknown variant `V2`, expected `V1` or `V0`"},
        {"skiv_connector_token", R"({"V1":["t",{"a":"x","s":"y"}]})", "missing field `t`"},
        {"emergency_disconnect", R"({"disconnect":true,"timestamp":"2024-01-01T00:00:00Z"})",
         "missing field `poll_interval`"},
        {"emergency_disconnect", R"([true])",
         "invalid length 1, expected struct EmergencyDisconnect with 3 elements"},
        {"emergency_disconnect",
         R"({"disconnect":true,"timestamp":"yesterday","poll_interval":[1,0]})",
         "input contains invalid characters"},
        {"unpause_time", R"({"secs":1,"nanos":0,"extra":1})",
         "unknown field `extra`, expected `secs` or `nanos`"},
        {"fallback_domains", R"([["a.b",null]])",
         "invalid length 2, expected struct FallbackDomain with 3 elements"},
        {"fallback_domains", R"([5])", "invalid type: integer `5`, expected struct FallbackDomain"},
        {"anycast_split_ips", R"({"always_exclude":[[]]})",
         "invalid length 0, expected struct KeyedIpAddr with 1 element"},
        {"anycast_split_ips", R"({"always_exclude":[{"ip":"1.2.3"}]})",
         "invalid IP address syntax"},
        {"anycast_split_ips", R"("x")",
         "invalid type: string \"x\", expected struct AnycastSplitIps"},
        {"override_skiv_endpoint", R"("192.0.2.4")", "invalid socket address syntax"},
        {"dns_log_until", R"({"secs_since_epoch":18446744073709551615,"nanos_since_epoch":0})",
         "overflow deserializing SystemTime"},
        {"auth_client_secret", "5", "invalid type: integer `5`, expected a string"},
    };
    // Each case changes one key of an otherwise valid record, so the message belongs to that key.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(Doc().set(c.key, c.value)), c.outcome) << c.key << " = " << c.value;
}

TEST(GlobalConfiguration, Duplicates) {
    EXPECT_EQ(outcome(Doc().add("always_on", "true")), "duplicate field `always_on`");
    // An alias and its primary name are one field, and the duplicate is reported under the primary
    // name whichever spelling came first.
    EXPECT_EQ(outcome(Doc()
                          .add("override_endpoint", "\"192.0.2.4:5\"")
                          .add("override_skiv_endpoint", "\"192.0.2.4:5\"")),
              "duplicate field `override_skiv_endpoint`");
    // Even the same alias given twice is reported under the primary name.
    EXPECT_EQ(outcome(Doc().add("override_ov_api", "\"::1\"").add("override_ov_api", "\"::1\"")),
              "duplicate field `override_api_endpoint`");
    EXPECT_EQ(outcome(Doc().add("lan_allow_minutes", "1").add("lan_allow_minutes", "2")),
              "duplicate field `lan_allow_minutes`");
    // The flattened keys are read after the record: a missing field is reported first.
    EXPECT_EQ(outcome(Doc().drop("always_on").add("lan_allow_subnet_size", "null")),
              "missing field `always_on`");
}

TEST(GlobalConfiguration, AcceptedForms) {
    // Alternative forms: unit values written as {"Name":null}, SkivProxy with a null port, a
    // config_name of type 1 whose delay is ignored, a null optional LAN key, and split_config with
    // both forms complete.
    auto c = read_ok(Doc()
                         .set("operation_mode", R"({"SkivProxy":null})")
                         .set("registration_scope", R"({"user":{"pre_login":null}})")
                         .set("split_config",
                              R"({"included_ips":[["fd00::/8",null]],"included_hosts":[["h","n"]],
                                                 "excluded_ips":[],"excluded_hosts":[]})")
                         .add("skiv_tunnel_protocol", "\"Masque\"")
                         .add("tulmo", "{\"Full\":null}")
                         .add("organization", "\"ÄCME Corp\"")
                         .add("lan_allow_minutes", "null")
                         .add("config_name", R"({"type":1,"post_login_delay":"ignored"})")
                         .add("emergency_disconnect", "null")
                         .add("dns_log_until", "null")
                         .add("skiv_connector_token", R"({"V0":"token-text"})"));
    ss::SkivConnectorTokenParam as_given;  // without its parsed form, as a default one is
    as_given.token = ss::SecretString("token-text");
    EXPECT_EQ(c.skiv_connector_token, as_given);
    EXPECT_EQ(fmt::format("{}", *c.skiv_connector_token), "V0(REDACTED)");
    EXPECT_EQ(c.operation_mode,
              (ss::OperationMode(skiv::in_kind<ss::ServiceMode::SkivProxy>, std::nullopt)));
    EXPECT_EQ(c.registration_scope, (ss::RegistrationScope{ss::RegistrationScope::Scope::User,
                                                           ss::RegistrationKind::PreLogin}));
    EXPECT_EQ(c.split_config.mode, ss::SplitConfig::Mode::Exclude);  // the first form wins
    // "Masque" is not a listed name, so the WireGuard fallback applies; only "masque" selects
    // Masque.
    EXPECT_EQ(c.skiv_tunnel_protocol, ss::TunnelProtocol::Wireguard);
    EXPECT_EQ(c.tulmo, ss::TulmoMode::Full);
    // Only ASCII letters are lowercased, so the Ä stays.
    EXPECT_EQ(c.organization->name, "Äcme corp");
    EXPECT_EQ(c.config_name->kind(), ss::Config::Kind::Single);
    EXPECT_FALSE(c.emergency_disconnect);

    // Unknown keys are skipped whatever valid JSON they hold; a scope id is part of a socket
    // address.
    auto u = read_ok(Doc()
                         .add("big", "1e400")
                         .add("lone", R"("\ud800")")
                         .add("nested", R"({"a":[-1e400,"\udfff"]})")
                         .add("override_endpoint", R"("[fe80::1%3]:443")"));
    EXPECT_EQ(fmt::format("{}", *u.override_skiv_endpoint), "[fe80::1%3]:443");

    auto p = read_ok(
        Doc().add("config_name", R"({"type":"pre_login"})").set("unpause_time", "[1, 1500000000]"));
    ASSERT_EQ(p.config_name->kind(), ss::Config::Kind::PreLogin);
    // A pre_login record without a delay has none.
    EXPECT_FALSE(p.config_name->get<ss::Config::Kind::PreLogin>().post_login_delay);
    EXPECT_EQ(read_ok(Doc().add("config_name", "\"cfg\"")).config_name,
              ss::Config(skiv::in_kind<ss::Config::Kind::Named>, "cfg"));
    EXPECT_EQ(read_ok(Doc().add("skiv_tunnel_protocol", "\"masque\"")).skiv_tunnel_protocol,
              ss::TunnelProtocol::Masque);
}

// Values the careful way captures and reads again are read in place on a first try; every outcome,
// value and error alike, must be the careful way's.
TEST(GlobalConfiguration, FirstTryMatchesCarefulRead) {
    // The careful read passes no reset callback to read_document_with, unlike
    // deserialize_global_configuration.
    auto careful = [](const std::string& text) {
        ss::GlobalConfiguration c;
        auto r = json::read_document_with(
            text, [&](json::Value v) { return ss::deserialize_global_configuration_struct(v, c); });
        return r ? fmt::format("{}", c) : r.error().message;
    };
    auto fast = [](const std::string& text) {
        auto r = ss::deserialize_global_configuration(text);
        return r ? fmt::format("{}", *r.value()) : r.error().message;
    };
    const std::string rule = R"([["10.0.0.0/8","n"]])", host = R"([["h",null]])";
    // Each document reaches a point where a first try hands over by retry or fails outright: an
    // unknown member between split forms, both forms complete, a repeated or ill-typed key, a bad
    // literal after valid members, stray text after the object, an array value, a delay before the
    // type or of the wrong sign or type, a repeated type, good and bad escapes, and repeated or
    // ill-typed LAN keys beside errors in the record itself.
    const Doc docs[] = {
        Doc().set("split_config",
                  R"({"included_ips":)" + rule + R"(,"x":[1,{}],"included_hosts":)" + host + "}"),
        Doc().set("split_config", R"({"included_ips":[],"included_hosts":[],"excluded_ips":)" +
                                      rule + R"(,"excluded_hosts":[]})"),
        Doc().set("split_config",
                  R"({"excluded_ips":[],"excluded_hosts":[],"included_ips":5,"excluded_ips":[]})"),
        Doc().set("split_config", R"({"excluded_ips":[],"excluded_hosts":[],"included_ips":5})"),
        Doc().set("split_config", R"({"excluded_ips":[[1]],"excluded_hosts":[],"y":tru})"),
        Doc().set("split_config", R"({"excluded_ips":[],"excluded_hosts":[]} ])"),
        Doc().set("split_config", "[]"),
        Doc().add("config_name", R"({"post_login_delay":7,"type":"pre_login"})"),
        Doc().add("config_name", R"({"type":"pre_login","post_login_delay":null})"),
        Doc().add("config_name", R"({"type":"single","post_login_delay":"x"})"),
        Doc().add("config_name", R"({"type":"pre_login","post_login_delay":-1})"),
        Doc().add("config_name", R"({"type":"pre_login","type":"single"})"),
        Doc().add("config_name", R"({"type":"pre_login","post_login_delay":[1,]})"),
        Doc().add("config_name", R"("name\u0041")"),
        Doc().add("config_name", R"("bad\q")"),
        Doc().add("config_name", "[1]"),
        Doc().add("lan_allow_minutes", "5").add("lan_allow_subnet_size", "8"),
        Doc().add("lan_allow_minutes", "5").add("lan_allow_minutes", "6"),
        Doc().add("lan_allow_subnet_size", "-1").add("always_on", "true"),
        Doc().add("lan_allow_subnet_size", "\"8\"").drop("enable_post_quantum"),
        Doc().add("lan_allow_subnet_size", "7").add("z", "nul"),
    };
    // Messages are compared whole, positions included, so a first try must fail at the same place
    // as the careful way.
    for (const auto& d : docs) EXPECT_EQ(fast(d.str()), careful(d.str())) << d.str();
    // Only the first 40 characters are compared, because the debug form later prints the unpause
    // instant, which each read takes from the clock separately.
    EXPECT_EQ(fast(fixture()).substr(0, 40), careful(fixture()).substr(0, 40));
}

TEST(GlobalConfiguration, UnpauseDeadline) {
    // The base zero duration gives no pause.
    EXPECT_FALSE(read_ok(Doc()).unpause_time);
    auto indef =
        read_ok(Doc().set("unpause_time", R"({"secs":18446744073709551615,"nanos":999999999})"));
    ASSERT_TRUE(indef.unpause_time);
    EXPECT_EQ(indef.unpause_time->kind(), ss::Deadline::Kind::Indefinitely);
    // Too far for the monotonic clock: read as never ending rather than failing or overflowing.
    auto far = read_ok(Doc().set("unpause_time", R"({"secs":18446744073709551615,"nanos":0})"));
    EXPECT_EQ(far.unpause_time->kind(), ss::Deadline::Kind::Indefinitely);
    // Taken before both reads, so each Until deadline is at least 60 s after it.
    const auto before = std::chrono::steady_clock::now();
    auto a = read_ok(Doc().set("unpause_time", R"({"secs":60,"nanos":0})"));
    auto b = read_ok(Doc().set("unpause_time", R"({"secs":60,"nanos":0})"));
    ASSERT_EQ(a.unpause_time->kind(), ss::Deadline::Kind::Until);
    ASSERT_EQ(b.unpause_time->kind(), ss::Deadline::Kind::Until);
    const auto& a_until = a.unpause_time->get<ss::Deadline::Kind::Until>();
    EXPECT_GE(a_until.at, before + std::chrono::seconds(60));
    // b is read after a, so its deadline cannot be earlier.
    EXPECT_LE(a_until.at, b.unpause_time->get<ss::Deadline::Kind::Until>().at);
}

TEST(GlobalConfiguration, FullRecordDebugForm) {
    auto r = ss::deserialize_global_configuration(fixture());
    ASSERT_TRUE(r) << r.error().message;
    auto& c = *r.value();
    ASSERT_EQ(c.unpause_time->kind(), ss::Deadline::Kind::Until);
    // The deadline is replaced by a fixed instant so that the expected string does not depend on
    // the clock.
    c.unpause_time->get<ss::Deadline::Kind::Until>().at = std::chrono::steady_clock::time_point(
        std::chrono::seconds(12) + std::chrono::nanoseconds(5));
    // lan_access_time prints as None because every read clears it, the secrets print as REDACTED,
    // and the networks print sorted.
    EXPECT_EQ(
        fmt::format("{}", c),
        "GlobalConfiguration { always_on: true, switch_locked: false, auto_connect: Some(900), "
        "operation_mode: SkivProxy(Some(40000)), disable_for_wifi: false, disable_for_ethernet: "
        "false, "
        "disable_for_networks: {\"Cafe \\\"Corner\\\"\", \"home-5g\", \"office-guest\"}, tulmo: "
        "Some(Malware), "
        "gateway_id: Some(\"4f2c9a1e\"), dns_log_until: FutureSystemTime(Some(SystemTime { tv_sec: "
        "1717243200, "
        "tv_nsec: 250000000 })), onboarding: true, split_config: Exclude { ips: [(10.0.0.0/8, "
        "Some(\"private\")), "
        "(172.16.0.0/12, None), (192.168.0.0/16, None), (fd00::/8, Some(\"unique local\")), "
        "(fe80::/10, None), "
        "(100.64.0.0/10, Some(\"carrier grade NAT\"))], hosts: [(\"printer.local\", None), "
        "(\"intranet.example.com\", Some(\"internal wiki\"))] }, fallback_domains: [FallbackDomain "
        "{ suffix: "
        "\"corp.example.com\", description: Some(\"corporate\"), dns_server: Some([198.51.100.53, "
        "2001:db8::53]) }, "
        "FallbackDomain { suffix: \"home.arpa\", description: None, dns_server: None }, "
        "FallbackDomain { suffix: "
        "\"local\", description: None, dns_server: None }, FallbackDomain { suffix: \"internal\", "
        "description: "
        "Some(\"lab\"), dns_server: Some([192.0.2.53]) }], disable_auto_fallback: false, "
        "captive_portal: Some(180), "
        "support_url: Some(\"https://support.example.com/help?topic=vpn&lang=en\"), organization: "
        "Some(Organization { name: \"example-corp\" }), config_name: Some(PreLogin(PreLoginOptions "
        "{ "
        "post_login_delay: Some(30s) })), auth_client_id: Some(\"3a1b5c7d.access\"), "
        "auth_client_secret: "
        "Some(REDACTED), allow_mode_switch: Some(true), unpause_time: Some(Until(Instant { tv_sec: "
        "12, tv_nsec: 5 "
        "})), allow_updates: true, allowed_to_leave: Some(false), profile_id: "
        "Some(\"c0ffee00-1234-4bcd-8ef0-123456789abc\"), disable_connectivity_checks: Some(false), "
        "doh_outside_tunnel: Some(true), override_skiv_endpoint: Some([2001:db8::1]:2408), "
        "override_doh_endpoint: "
        "Some(198.51.100.7), override_api_endpoint: Some(2001:db8::1:0:0:1), override_tunnel_mtu: "
        "Some(1280), "
        "non_primary_dns: Some(false), skiv_connector_token: Some(V1(REDACTED, SkivConnectorToken "
        "{ account_tag: "
        "\"acct-0123456789\", tunnel_id: \"tunnel-9876543210\", tunnel_secret: REDACTED })), "
        "lan_access_time: None, "
        "lan_allow_settings: LanAllowSettings { minutes: Some(LanAllowMinutes(30)), subnet_size: "
        "SubnetSize(16) }, "
        "skiv_tunnel_protocol: Masque, qlog_log_until: FutureSystemTime(None), registration_scope: "
        "User(PreLogin), "
        "pre_login_enabled: true, masque_settings: MasqueProtocolSettings { http_version: H3Only "
        "}, "
        "emergency_disconnect: Some(EmergencyDisconnect { disconnect: false, timestamp: "
        "2024-06-01T12:30:00.500+02:00, poll_interval: PollInterval(300s) }), "
        "register_interface_ip_with_dns: "
        "true, anycast_split_ips: AnycastSplitIps { always_exclude: [203.0.113.1, "
        "2001:db8:100::a29f:c001], "
        "always_include: [203.0.113.105] }, compliance_environment: FedrampHigh, firewall_scope: "
        "DefaultRouteInterfaces, sccm_vpn_boundary_support: false, enable_post_quantum: true }");
}

TEST(GlobalConfiguration, SecretsNeverLogged) {
    auto r = ss::deserialize_global_configuration(fixture());
    ASSERT_TRUE(r);
    skiv::log::CaptureSink sink;
    // Logs the whole record through the capture sink and checks the emitted text, not the debug
    // form alone.
    skiv::log::info("settings", "received", skiv::log::kv("config", *r.value()));
    const std::string all = fmt::format("{}", fmt::join(sink.lines(), "\n"));
    EXPECT_NE(all.find("REDACTED"), std::string::npos) << all;
    // These are the fixture's secret values, and none may reach the log.
    for (const char* secret : {"s3cr3t-client-value", "token-text-abc", "tunnel-secret-zyx"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST(SettingsWithSources, Forms) {
    const std::string cfg = Doc().str();
    // Wraps the base configuration and the given sources text into one record.
    auto read = [&](const std::string& sources) {
        return json::read_document<ss::ConfigurationWithSources>(R"({"config":)" + cfg +
                                                                 R"(,"sources":)" + sources + "}");
    };
    // Tulmo appears twice and keeps its later source, {"user_set":null} is accepted as a unit
    // value, and the map prints in enum order.
    auto r = read(R"({"Tulmo":"default","AlwaysOn":{"user_set":null},"Tulmo":"not_set"})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(fmt::format("{}", skiv::dbg(r->sources)), "{AlwaysOn: UserSet, Tulmo: NotSet}");
    // An empty sources object is valid.
    EXPECT_TRUE(read("{}"));
    auto msg = [&](const std::string& s) {
        auto x = read(s);
        return x ? std::string("ok")
                 : x.error().message.substr(0, x.error().message.rfind(" at line "));
    };
    // Setting names are case-sensitive.
    EXPECT_EQ(msg(R"({"alwayson":"user_set"})").substr(0, 44),
              "unknown variant `alwayson`, expected one of ");
    // Sources are read by their snake_case names, so the CamelCase log name is rejected.
    EXPECT_EQ(msg(R"({"AlwaysOn":"UserSet"})").substr(0, 43),
              "unknown variant `UserSet`, expected one of ");
    // sources is required even though an empty map is valid.
    auto missing = json::read_document<ss::ConfigurationWithSources>(R"({"config":)" + cfg + "}");
    EXPECT_EQ(missing.error().message.substr(0, 24), "missing field `sources` ");
    // The array form is read by position and needs both elements.
    auto short_array = json::read_document<ss::ConfigurationWithSources>("[" + cfg + "]");
    EXPECT_EQ(short_array.error().message.substr(0, 74),
              "invalid length 1, expected struct ConfigurationWithSources with 2 elements");
}

TEST(ServiceMode, WrittenAsName) {
    json::Writer w;
    json::write(w, ss::ServiceMode::SkivWithDnsOverHttps);
    EXPECT_EQ(w.str(), "\"SkivWithDnsOverHttps\"");
    EXPECT_EQ(fmt::format("{}", ss::ServiceMode::DnsOverHttps), "DnsOverHttps");
    json::Writer c;
    const ss::Config pre(skiv::in_kind<ss::Config::Kind::PreLogin>,
                         ss::PreLoginOptions{json::Duration{2, 500'000'000}});
    // Writes one value of each Config shape; a delay of 2.5 s rounds up to 3 whole seconds.
    json::write(c,
                std::vector<ss::Config>{pre, ss::Config::Kind::Single,
                                        ss::Config(skiv::in_kind<ss::Config::Kind::Named>, "n")});
    EXPECT_EQ(c.str(), R"([{"type":"pre_login","post_login_delay":3},{"type":"single"},"n"])");
}

}  // namespace
