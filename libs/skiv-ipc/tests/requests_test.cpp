/*
 * Tests for how IPC requests are written as JSON. ipc_request_to_json wraps an id and an
 * IpcRequest in an envelope of the form {"id":...,"request":...}, and request_json checks and
 * removes that envelope so each case compares only the request member. Kinds without a payload
 * write as bare snake_case strings, and kinds with one write as a one-key object named by
 * ipc_request_name. Compile-time concepts check that a request can be built only through make with
 * a payload type that fits its kind, while IpcRequest::unit is the run-time route for payload-free
 * kinds.
 */
#include "skiv-ipc/proto/requests.hpp"

#include <gtest/gtest.h>

namespace skiv::ipc {
namespace {

using K = IpcRequest::Kind;

// Dereferenced without a check because the literal is a valid UUID; every envelope below carries
// this id.
const json::Uuid id = *json::Uuid::parse("6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c");

// The request member of the written envelope; the envelope itself is checked once below.
std::string request_json(IpcRequest request) {
    // The braces build the envelope from the id and the moved request.
    const std::string doc = ipc_request_to_json({id, std::move(request)});
    const std::string head = R"({"id":"6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c","request":)";
    EXPECT_EQ(doc.substr(0, head.size()), head);
    EXPECT_EQ(doc.back(), '}');
    // Drops the head and the closing brace, e.g. a reconnect envelope leaves "\"reconnect\"".
    // EXPECT rather than ASSERT is used above, so a wrong head still yields a substring and the
    // case's own comparison reports it too.
    return doc.substr(head.size(), doc.size() - head.size() - 1);
}

TEST(RequestWriter, Envelope) {
    EXPECT_EQ(ipc_request_to_json({id, IpcRequest::make<K::GetDaemonStatus>()}),
              R"({"id":"6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c","request":"get_daemon_status"})");
    // A braced upper-case UUID is written back lowercase and hyphenated, so the written id does
    // not depend on the text it was parsed from.
    const auto upper = *json::Uuid::parse("{6F1C2B9A-0D3E-4F5A-8B7C-1D2E3F4A5B6C}");
    EXPECT_EQ(ipc_request_to_json({upper, IpcRequest::make<K::Reconnect>()}),
              R"({"id":"6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c","request":"reconnect"})");
}

// A payload that does not fit its kind does not compile; a unit kind chosen at run time is refused
// when the kind carries a payload.
template <K Kind, class P>
concept buildable_with = requires(P p) {
    // True only when make<Kind> compiles with an argument of type P.
    IpcRequest::make<Kind>(p);
};
template <K Kind>
concept buildable_bare = requires {
    IpcRequest::make<Kind>();
};
// SetAlwaysOn takes a bool, and GetDaemonStatus takes nothing.
static_assert(buildable_with<K::SetAlwaysOn, bool> && buildable_bare<K::GetDaemonStatus>);
// Each kind accepts only its own payload type: SetMode refuses a bool, SetAlwaysOn a string, and
// SetVirtualNetwork a ServiceMode.
static_assert(!buildable_with<K::SetMode, bool>);
static_assert(!buildable_with<K::SetAlwaysOn, std::string>);
static_assert(!buildable_with<K::SetVirtualNetwork, settings::ServiceMode>);
// A payload kind has no bare make, and a unit kind takes no payload.
static_assert(!buildable_bare<K::SetAlwaysOn> && !buildable_with<K::ResetSettings, bool>);
// Nor is there a way around make: no request from a kind alone, none from a kind and loose
// arguments, and no changing a built request's kind.
static_assert(!std::is_constructible_v<IpcRequest, K> && !std::is_convertible_v<K, IpcRequest>);
// Even with the InKind tag, the constructor stays closed to outside arguments.
static_assert(!std::is_constructible_v<IpcRequest, InKind<K::SetAlwaysOn>, bool>);
template <K Kind>
concept re_kindable = requires(IpcRequest r) {
    r.template emplace<Kind>();
};
// emplace<Kind> is not reachable, so a built request's kind cannot change afterwards.
static_assert(!re_kindable<K::SetAlwaysOn> && !re_kindable<K::ResetSettings>);

TEST(RequestWriter, RunTimeUnitsOnlyForUnitKinds) {
    // unit returns an empty optional for any kind that carries a payload, instead of building a
    // request with no payload.
    EXPECT_FALSE(IpcRequest::unit(K::SetAlwaysOn).has_value());
    EXPECT_FALSE(IpcRequest::unit(K::SetMode).has_value());
    ASSERT_TRUE(IpcRequest::unit(K::ResetSettings).has_value());
    EXPECT_EQ(IpcRequest::unit(K::ResetSettings)->kind(), K::ResetSettings);
}

TEST(RequestWriter, EveryUnitVariantIsABareString) {
    // Acronyms in kind names are split one letter at a time, so GetMDMConfigurations writes as
    // get_m_d_m_configurations.
    const std::pair<K, const char*> units[] = {
        {K::GetVirtualNetworks, "get_virtual_networks"},
        {K::NewRegistration, "new_registration"},
        {K::GetAppSettings, "get_app_settings"},
        {K::ResetSettings, "reset_settings"},
        {K::GetOrganization, "get_organization"},
        {K::GetSupportUrl, "get_support_url"},
        {K::GetMDMConfigurations, "get_m_d_m_configurations"},
        {K::GetSecondsUntilLocalNetworkAccessEnd, "get_seconds_until_local_network_access_end"},
        {K::UploadStats, "upload_stats"},
    };
    for (const auto& [kind, name] : units)
        EXPECT_EQ(request_json(*IpcRequest::unit(kind)), std::string("\"") + name + "\"");
}

TEST(RequestWriter, PayloadForms) {
    // Length 4 with a zeroed buffer; the loop sets 'a'..'d' (97..100), and the whole 32-byte
    // buffer, zeros included, is written after len.
    auto ssid = Ssid{4, {}};
    for (int i = 0; i < 4; ++i) ssid.ssid[i] = static_cast<std::uint8_t>('a' + i);
    // The expected output below holds only 64 bytes of the 70-character text.
    auto long_gateway = InlineGatewayId::from(std::string(70, 'g'));
    long_gateway.len = 200;  // a length byte beyond the buffer writes only the buffer
    // Attributes, protocols, ids and vnets are given out of order and are written sorted: a before
    // z, http, rdp, ssh, 0a... before ff..., and a before b.
    TargetsQuery query;
    query.attributes = {{"z", "1"}, {"a", "2"}};
    query.protocol = {"ssh", "rdp", "http"};
    query.username = {};
    query.ids = {*json::Uuid::parse("ffffffff-0000-4000-8000-000000000000"),
                 *json::Uuid::parse("0a000000-0000-4000-8000-000000000000")};
    query.vnets = {"b", "a"};
    // The long IPv6 form is written compressed as "2001:db8::1".
    query.ip = json::IpAddr::parse("2001:db8:0:0:0:0:0:1");
    query.order_desc = true;
    // Only per_page is set: page_id writes null, the strategy writes as "NoPaginate", and the
    // default payload writes every member with empty lists and nulls.
    ListTargets plain_list;
    plain_list.page_query.per_page = 25;
    ListTargets paged_list;
    // A MaxItems strategy writes as a one-key map, {"MaxItems":0}.
    paged_list.page_query = {1, PageId{2, "p", 1},
                             PageStrategy(in_kind<PageStrategy::Kind::MaxItems>, 0U)};
    paged_list.payload = query;

    const std::pair<IpcRequest, std::string> cases[] = {
        {IpcRequest::set_virtual_network("a\"b\nc"), R"({"set_virtual_network":"a\"b\nc"})"},
        {IpcRequest::set_always_on(true), R"({"set_always_on":true})"},
        {IpcRequest::set_always_on(false), R"({"set_always_on":false})"},
        {IpcRequest::set_mode(settings::ServiceMode::SkivWithDnsOverHttps),
         R"({"set_mode":"SkivWithDnsOverHttps"})"},
        {IpcRequest::set_mode(settings::ServiceMode::DnsOverHttps),
         R"({"set_mode":"DnsOverHttps"})"},
        {IpcRequest::make<K::TrelkRegistration>(std::string("tok\x01\t\x7f\xc3\xa9")),
         "{\"trelk_registration\":\"tok\\u0001\\t\x7f\xc3\xa9\"}"},
        {IpcRequest::make<K::SetTrustedSSID>(ssid),
         R"({"set_trusted_s_s_i_d":{"len":4,"ssid":[97,98,99,100,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})"},
        {IpcRequest::make<K::SetGatewayId>(InlineGatewayId::from("ab")),
         R"({"set_gateway_id":[97,98]})"},
        {IpcRequest::make<K::SetGatewayId>(InlineGatewayId{}), R"({"set_gateway_id":[]})"},
        {IpcRequest::make<K::SetGatewayId>(long_gateway), R"({"set_gateway_id":[)" +
                                                              [] {
                                                                  std::string s;
                                                                  // Joins 64 copies of 103 (the byte 'g') with commas,
                                                                  // putting no comma before the first.
                                                                  for (int i = 0; i < 64; ++i)
                                                                      s += i ? ",103" : "103";
                                                                  return s;
                                                              }() +
                                                              "]}"},
        {IpcRequest::make<K::SetCustomEndpoint>(CustomEndpoint::from("[::1]:1")),
         R"({"set_custom_endpoint":[91,58,58,49,93,58,49]})"},
        {IpcRequest::make<K::SetSkivOverrideIp>(*json::IpAddr::parse("10.1.2.3")),
         R"({"set_skiv_override_ip":"10.1.2.3"})"},
        {IpcRequest::make<K::SetDohEndpoint>(
             *json::IpAddr::parse("2001:0db8:0000:0000:0001:0000:0000:0001")),
         R"({"set_doh_endpoint":"2001:db8::1:0:0:1"})"},
        {IpcRequest::make<K::AddExcludedIP>(
             IpNote{*json::IpNetwork::parse("10.0.0.0/8"), std::nullopt}),
         R"({"add_excluded_i_p":["10.0.0.0/8",null]})"},
        {IpcRequest::make<K::ClearExcludedIP>(IpNote{*json::IpNetwork::parse("fd00::/8"), "lab"}),
         R"({"clear_excluded_i_p":["fd00::/8","lab"]})"},
        {IpcRequest::make<K::AddExcludedHost>(TextNote{"example.com", std::nullopt}),
         R"({"add_excluded_host":["example.com",null]})"},
        {IpcRequest::make<K::AddFallbackDomain>(TextNote{"corp", "intranet"}),
         R"({"add_fallback_domain":["corp","intranet"]})"},
        {IpcRequest::make<K::OverrideCode>(std::uint32_t{4294967295u}),
         R"({"override_code":4294967295})"},
        {IpcRequest::make<K::SetSkivProxyPort>(std::uint16_t{8080}),
         R"({"set_skiv_proxy_port":8080})"},
        {IpcRequest::make<K::SetTunnelMTU>(std::optional<std::uint64_t>{}),
         R"({"set_tunnel_m_t_u":null})"},
        {IpcRequest::make<K::SetTunnelMTU>(std::optional<std::uint64_t>{1400}),
         R"({"set_tunnel_m_t_u":1400})"},
        {IpcRequest::make<K::SetTulmoMode>(settings::TulmoMode::Malware),
         R"({"set_tulmo_mode":"Malware"})"},
        {IpcRequest::make<K::GetStats>(OutputFormat::Json), R"({"get_stats":"Json"})"},
        {IpcRequest::make<K::GetDevicePosture>(OutputFormat::Text),
         R"({"get_device_posture":"Text"})"},
        {IpcRequest::make<K::ModifyLocalNetworkAccess>(LocalNetworkAccessAction::StopCurrentAccess),
         R"({"modify_local_network_access":"StopCurrentAccess"})"},
        {IpcRequest::make<K::SetQlog>(QlogSetting::Enabled), R"({"set_qlog":"enabled"})"},
        {IpcRequest::make<K::SetTunnelProtocol>(std::optional<settings::TunnelProtocol>{}),
         R"({"set_tunnel_protocol":null})"},
        {IpcRequest::make<K::SetTunnelProtocol>(std::optional{settings::TunnelProtocol::Masque}),
         R"({"set_tunnel_protocol":"masque"})"},
        {IpcRequest::make<K::SetMasqueProtocolOptions>(
             std::optional<settings::MasqueProtocolSettings>{}),
         R"({"set_masque_protocol_options":null})"},
        {IpcRequest::make<K::SetMasqueProtocolOptions>(
             std::optional{settings::MasqueProtocolSettings{settings::MasqueHttpVersion::H3Only}}),
         R"({"set_masque_protocol_options":{"masque_http_version":"h3_only"}})"},
        {IpcRequest::make<K::SetComplianceEnvironment>(
             std::optional<settings::ComplianceEnvironment>{}),
         R"({"set_compliance_environment":null})"},
        {IpcRequest::make<K::SetComplianceEnvironment>(
             std::optional{settings::ComplianceEnvironment::FedrampHigh}),
         R"({"set_compliance_environment":"fedramp_high"})"},
        {IpcRequest::make<K::StartPacketCapture>(
             StartPacketCapture{{"eth0", "wlan0"}, 1500, {30, 5}, 10}),
         R"({"start_packet_capture":{"interfaces":["eth0","wlan0"],"packet_size":1500,"time_limit":{"secs":30,"nanos":5},"size_limit_mb":10}})"},
        {IpcRequest::make<K::SetInterfaceState>(SetInterfaceState{"wg0", InterfaceState::Down}),
         R"({"set_interface_state":{"interface_name":"wg0","state":"Down"}})"},
        {IpcRequest::make<K::ListTargets>(plain_list),
         R"({"list_targets":{"page_query":{"per_page":25,"page_id":null,"strategy":"NoPaginate"},)"
         R"("payload":{"attributes":{},"ip":null,"ip_begins":null,"protocol":[],"username":[],"ids":[],"vnets":[],"order_desc":false}}})"},
        {IpcRequest::make<K::ListTargets>(paged_list),
         R"({"list_targets":{"page_query":{"per_page":1,"page_id":{"index":2,"page":"p","per_page":1},"strategy":{"MaxItems":0}},)"
         R"("payload":{"attributes":{"a":"2","z":"1"},"ip":"2001:db8::1","ip_begins":null,"protocol":["http","rdp","ssh"],"username":[],)"
         R"("ids":["0a000000-0000-4000-8000-000000000000","ffffffff-0000-4000-8000-000000000000"],"vnets":["a","b"],"order_desc":true}}})"},
    };
    // The failure message names the kind, since the expected JSON alone does not identify the
    // case.
    for (const auto& [request, expected] : cases)
        EXPECT_EQ(request_json(request), expected) << ipc_request_name(request.kind());
}

TEST(RequestWriter, MdmConfigurationSelector) {
    using settings::Config;
    // A Named configuration writes as its bare name, while Single and PreLogin write as objects
    // tagged by "type".
    const Config named(in_kind<Config::Kind::Named>, "office");
    const Config single = Config::Kind::Single;
    const Config pre = Config::Kind::PreLogin;
    Config delayed = pre;
    // A delay of 2 s plus 500000000 ns writes as 3, while one nanosecond less writes as 2, so the
    // seconds are rounded to the nearest whole second with the half rounding up. Without a delay,
    // the pre_login object writes no post_login_delay key.
    delayed.get<Config::Kind::PreLogin>().post_login_delay = json::Duration{2, 500'000'000};
    Config below_half = pre;
    below_half.get<Config::Kind::PreLogin>().post_login_delay = json::Duration{2, 499'999'999};
    const std::pair<Config, const char*> cases[] = {
        {named, R"({"set_m_d_m_configuration":"office"})"},
        {single, R"({"set_m_d_m_configuration":{"type":"single"}})"},
        {pre, R"({"set_m_d_m_configuration":{"type":"pre_login"}})"},
        {delayed, R"({"set_m_d_m_configuration":{"type":"pre_login","post_login_delay":3}})"},
        {below_half, R"({"set_m_d_m_configuration":{"type":"pre_login","post_login_delay":2}})"},
    };
    for (const auto& [config, expected] : cases)
        EXPECT_EQ(request_json(IpcRequest::make<K::SetMDMConfiguration>(config)), expected);
}

// Each capital in an acronym gets its own underscore: SetDisableWiFi becomes set_disable_wi_fi,
// while ordinary camel case such as UploadStats becomes upload_stats.
TEST(RequestWriter, NamesFollowTheProtocolSpelling) {
    EXPECT_EQ(ipc_request_name(K::SetTrustedSSID), "set_trusted_s_s_i_d");
    EXPECT_EQ(ipc_request_name(K::AddExcludedIP), "add_excluded_i_p");
    EXPECT_EQ(ipc_request_name(K::SetTunnelMTU), "set_tunnel_m_t_u");
    EXPECT_EQ(ipc_request_name(K::SetMDMConfiguration), "set_m_d_m_configuration");
    EXPECT_EQ(ipc_request_name(K::SetDisableWiFi), "set_disable_wi_fi");
    EXPECT_EQ(ipc_request_name(K::GetVirtualNetworks), "get_virtual_networks");
    EXPECT_EQ(ipc_request_name(K::UploadStats), "upload_stats");
}

}  // namespace
}  // namespace skiv::ipc
