/*
 * Checks that deserialize_ipc_response_wrapper turns a JSON frame into an optional id and a
 * response, and that ipc_response_debug gives that response's log form. The local decode helper
 * folds both outcomes into one string, so each test can be a table of frame and expected-text
 * pairs checked in a loop. On success the string is the id (or "-") followed by the log form. On
 * failure it is "error: " plus the message with its position cut off. The tests cover the response
 * kinds, the object and array forms of the envelope, the rules on the response union, error
 * positions, the nesting limit, and keeping a settings secret out of the log.
 */
#include <gtest/gtest.h>

#include "skiv-ipc/proto.hpp"
#include "test_read.hpp"

namespace skiv::ipc {
namespace {

// The log form of the decoded frame (id and response), or "error: <message>" without position.
std::string decode(std::string_view frame) {
    // On failure the message ends in a position suffix, which strip_position cuts at the last " at
    // line ", so the expected texts do not depend on where in the frame the fault is.
    auto r = deserialize_ipc_response_wrapper(frame);
    if (!r) return "error: " + testing::strip_position(r.error().message);
    // A frame whose id is missing or null logs "-" in place of the id, so a success reads like "-
    // Status(Connected)".
    return fmt::format("{} {}", r->id ? r->id->to_string() : "-", ipc_response_debug(r->response));
}

// Wraps a body in the object form of the envelope, with no id; response("5") gives {"response":5}.
std::string response(std::string_view body) {
    // The doubled braces are fmt's escape for literal braces around the one {} slot.
    return fmt::format(R"({{"response":{}}})", body);
}

// One full settings object, shared by both settings cases; its auth_client_secret value is the
// string that the settings test must not find anywhere in the log form.
constexpr const char* settings_json =
    R"({"always_on":true,"switch_locked":false,"operation_mode":"Skiv","disable_for_wifi":false,)"
    R"("disable_for_ethernet":false,"disable_for_networks":[],"onboarding":false,)"
    R"("split_config":{"excluded_ips":[],"excluded_hosts":[]},"fallback_domains":[],)"
    R"("disable_auto_fallback":false,"auth_client_secret":"hunter2","unpause_time":{"secs":0,"nanos":0},)"
    R"("allow_updates":false,"registration_scope":{"system":"default"},"pre_login_enabled":false,)"
    R"("register_interface_ip_with_dns":false,"anycast_split_ips":{},"compliance_environment":"normal",)"
    R"("firewall_scope":"all","sccm_vpn_boundary_support":false,"enable_post_quantum":false})";

// No frame here carries an id, so every expected text starts with "- ".
TEST(ResponseDecode, EveryKindToItsLogForm) {
    // registration_info appears both as null and in its positional array form, and uint uses
    // 18446744073709551615, the largest u64, to show that no precision is lost.
    const std::pair<std::string, std::string> cases[] = {
        {response(R"({"ipc_status":"success"})"), "- IpcStatus(Success)"},
        {response(R"({"ipc_status":{"api_error":{"code":503,"message":"busy"}}})"),
         R"(- IpcStatus(ApiError { code: IpcApiStatusCode(Some(503)), message: Some("busy") }))"},
        {response(
             R"({"account":{"id":"00000000-0000-4000-8000-000000000001","device_id":"00000000-0000-4000-8000-000000000002",)"
             R"("public_key":[7],"managed":false,"account":{"account_type":"free","id":"00000000-0000-4000-8000-000000000003"}}})"),
         "- Account(RegistrationInfo { id: "
         "Client(ConsumerRegistrationId(00000000-0000-4000-8000-000000000001)), "
         "device_id: PhysicalDeviceId(00000000-0000-4000-8000-000000000002), public_key: [7], "
         "managed: false, "
         "account: Free { id: AccountId(00000000-0000-4000-8000-000000000003) }, "
         "alternate_networks: None })"},
        {response(R"({"registration_info":null})"), "- RegistrationInfo(None)"},
        {response(
             R"({"registration_info":[["00000000-0000-4000-8000-000000000001",null],"00000000-0000-4000-8000-000000000002",)"
             R"([],true,{"account_type":"team","id":"00000000-0000-4000-8000-000000000003","managed":"api","organization":"o"},[]]})"),
         "- RegistrationInfo(Some(RegistrationInfo { id: "
         "Team((TrelkRegistrationId(00000000-0000-4000-8000-000000000001), ())), "
         "device_id: PhysicalDeviceId(00000000-0000-4000-8000-000000000002), public_key: [], "
         "managed: true, "
         "account: Team { id: AccountId(00000000-0000-4000-8000-000000000003), managed: Managed, "
         "organization: \"o\" }, "
         "alternate_networks: Some([]) }))"},
        {response(R"({"targets":{"info":{"per_page":2},"result":[]}})"),
         "- Targets(PageResponse { info: PageResponseInfo { per_page: 2, page_id: None }, result: "
         "[] })"},
        {response(R"({"status":"Connected"})"), "- Status(Connected)"},
        {response(R"({"status":{"Unable":{"ConnectivityCheckFailed":"HostUnreachable"}}})"),
         "- Status(Unable(ConnectivityCheckFailed(HostUnreachable)))"},
        {response(R"({"transient_update":"TrelkReauth"})"), "- TransientUpdate(TrelkReauth)"},
        {response(R"({"stats":[[1,1,1,1],[0,0,0,0,0,0,0,1],false,0,0,0,5,0.5,"http2"]})"),
         "- Stats(SkivStats { v4_endpoint: [1, 1, 1, 1], v6_endpoint: [0, 0, 0, 0, 0, 0, 0, 1], "
         "skiv_is_on: false, time_since_handshake: 0, bytes_sent: 0, bytes_received: 0, "
         "estimated_latency_ms: 5, estimated_loss: 0.5, protocol: Http2 })"},
        {response(R"({"dns_stats":[false,0.5,0,0,0,0,0]})"),
         "- DnsStats(DnsStats { dns_proxy_enabled: false, avg_duration_millis: 0.5, timed_out: 0, "
         "no_records_found: 0, other_error: 0, success: 0, total: 0 })"},
        {response(R"({"string":"tab\there"})"), R"(- String("tab\there"))"},
        {response(R"({"d_n_s_log":"q example.com"})"), R"(- DNSLog("q example.com"))"},
        {response(R"({"networks":["10.0.0.0/8","2001:db8::/32"]})"),
         "- Networks([10.0.0.0/8, 2001:db8::/32])"},
        {response(R"({"networks":[]})"), "- Networks([])"},
        {response(R"({"uint":18446744073709551615})"), "- Uint(18446744073709551615)"},
        {response(R"({"bool":false})"), "- Bool(false)"},
        {response(R"({"file_written":{"Ok":"/tmp/a b"}})"), R"(- FileWritten(Ok("/tmp/a b")))"},
        {response(R"({"file_written":{"Err":"disk full"}})"), R"(- FileWritten(Err("disk full")))"},
        {response(R"({"dns_fallbacks":{"Fallbacks":["203.0.113.9:53"]}})"),
         "- DnsFallbacks(Fallbacks([203.0.113.9:53]))"},
    };
    // The frame is streamed after the check, so a failing case names its own input.
    for (const auto& [frame, expected] : cases) EXPECT_EQ(decode(frame), expected) << frame;
}

// The configuration's log form is long, so only its prefix and one fragment are pinned; the real
// check is that the secret never shows.
TEST(ResponseDecode, SettingsRepliesKeepSecretsOutOfTheLog) {
    const std::string app =
        decode(response(fmt::format(R"({{"app_settings":{}}})", settings_json)));
    // rfind(prefix, 0) only tries a match at position 0, so a result of 0 means the text starts
    // with the prefix.
    EXPECT_EQ(app.rfind("- AppSettings(GlobalConfiguration { always_on: true", 0), 0u) << app;
    // npos means the secret value from settings_json appears nowhere in the rendered reply.
    EXPECT_EQ(app.find("hunter2"), std::string::npos);
    // The same configuration nested under config, next to a sources map with the one entry
    // AlwaysOn set to "user_set".
    const std::string sources = decode(response(fmt::format(
        R"({{"settings_with_sources":{{"config":{},"sources":{{"AlwaysOn":"user_set"}}}}}})",
        settings_json)));
    EXPECT_EQ(
        sources.rfind(
            "- SettingsWithSources(ConfigurationWithSources { config: GlobalConfiguration {", 0),
        0u)
        << sources;
    // The map key is rendered as given and the value "user_set" as UserSet.
    EXPECT_NE(sources.find("sources: {AlwaysOn: UserSet} })"), std::string::npos) << sources;
    EXPECT_EQ(sources.find("hunter2"), std::string::npos);
}

TEST(ResponseDecode, Envelope) {
    // The id accepts a bare 32-digit hex form, a braced form and a urn:uuid: prefix, and each one
    // is logged as the lowercase hyphenated UUID. Unknown keys such as later are skipped. The
    // array form [id, response] is positional and needs exactly two elements.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"response":{"ipc_status":"success"}})", "- IpcStatus(Success)"},
        {R"({"id":null,"response":{"status":"Connected"},"later":[1,{"x":[]}]})",
         "- Status(Connected)"},
        {R"({"response":{"bool":true},"id":"6F1C2B9A0D3E4F5A8B7C1D2E3F4A5B6C"})",
         "6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c Bool(true)"},
        {R"( {"id":"{6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c}","response":{"bool":true}} )",
         "6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c Bool(true)"},
        {R"({"id":"urn:uuid:6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c","response":{"bool":true}})",
         "6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c Bool(true)"},
        {R"([null,{"bool":true}])", "- Bool(true)"},
        {R"(["6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c",{"uint":0}])",
         "6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c Uint(0)"},
        {R"({"id":"6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c"})", "error: missing field `response`"},
        {R"({"response":{"bool":true},"response":{"bool":true}})",
         "error: duplicate field `response`"},
        {R"([])", "error: invalid length 0, expected struct IpcResponseWrapper with 2 elements"},
        {R"([null])",
         "error: invalid length 1, expected struct IpcResponseWrapper with 2 elements"},
        {R"([null,{"bool":true},1])", "error: trailing characters"},
        {R"("hello")",
         R"(error: invalid type: string "hello", expected struct IpcResponseWrapper)"},
        {R"({"id":"nope","response":{"bool":true}})", "error: UUID parsing failed:"},
        {R"({"response":{"bool":true}} {"response":{"bool":true}})", "error: trailing characters"},
        {"", "error:"},
    };
    for (const auto& [frame, expected] : cases) {
        const std::string got = decode(frame);
        // Expected errors shorter than 30 characters are checked as prefixes, because their tails
        // are not pinned. Longer ones must match exactly. For example, "error: UUID parsing
        // failed:" has 27 characters and is a prefix check, while "error: missing field
        // `response`" has 31 and must match whole.
        if (expected.size() < 30 && expected.starts_with("error:"))
            EXPECT_EQ(got.rfind(expected, 0), 0u) << frame << " -> " << got;
        else
            EXPECT_EQ(got, expected) << frame;
    }
}

// A response must be an object with exactly one known key. A bare variant name, a number, null or
// two keys are refused, and keys match case-sensitively, so String is an unknown variant.
TEST(ResponseDecode, UnionRules) {
    const std::pair<std::string, std::string> cases[] = {
        {response(R"("string")"), "error: invalid type: unit variant, expected newtype variant"},
        {response(R"("status")"), "error: invalid type: unit variant, expected newtype variant"},
        {response(R"({"string":"a","bool":true})"), "error: expected value"},
        {response("5"), "error: expected value"},
        {response("null"), "error: expected value"},
        {response(R"({"String":"a"})"),
         "error: unknown variant `String`, expected one of `ipc_status`, `account`, "
         "`registration_info`, `targets`, `status`, `transient_update`, `stats`, `dns_stats`, "
         "`app_settings`, `settings_with_sources`, `string`, `d_n_s_log`, `networks`, `uint`, "
         "`bool`, `file_written`, `dns_fallbacks`"},
        {response(R"({"string":5})"), "error: invalid type: integer `5`, expected a string"},
        {response(R"({"uint":-1})"), "error: invalid value: integer `-1`, expected u64"},
        {response(R"({"uint":1.5})"), "error: invalid type: floating point `1.5`, expected u64"},
        {response(R"({"bool":"true"})"),
         R"(error: invalid type: string "true", expected a boolean)"},
        {response(R"({"networks":["10.0.0.0"]})"), "error: invalid IP address syntax"},
        {response(R"({"networks":"10.0.0.0/8"})"),
         R"(error: invalid type: string "10.0.0.0/8", expected a sequence)"},
        {response(R"({"file_written":"Ok"})"),
         "error: invalid type: unit variant, expected newtype variant"},
        {response(R"({"file_written":{"Done":"x"}})"),
         "error: unknown variant `Done`, expected `Ok` or `Err`"},
        {response(R"({"status":{"connected":null}})"),
         "error: unknown variant `connected`, expected one of `Disconnected`, `Connecting`, "
         "`Connected`, `Unable`"},
    };
    // Every case here must fail with exactly the given message.
    for (const auto& [frame, expected] : cases) EXPECT_EQ(decode(frame), expected) << frame;
}

// This test calls the decoder directly instead of through decode, so the message keeps its " at
// line N column M" suffix.
TEST(ResponseDecode, ErrorsCarryTheirPosition) {
    auto r = deserialize_ipc_response_wrapper("{\n  \"response\": {\"uint\": -1}}");
    // ASSERT ends the test here, so r.error() is never read from a successful result.
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().message.rfind("invalid value: integer `-1`, expected u64 at line 2 column ", 0),
        0u)
        << r.error().message;
}

TEST(ResponseDecode, DeepNestingIsRefused) {
    // Inserts "x": with 200 [ and 200 ] right after the opening brace, giving
    // {"x":[[…]],"response":{"string":"x"}}. The nesting sits under an unknown key, so the limit
    // also applies to values that would be skipped.
    const std::string deep =
        response(R"({"string":"x"})")
            .insert(1, R"("x":)" + std::string(200, '[') + std::string(200, ']') + ",");
    // The JSON is well formed, yet the whole frame fails with exactly this text.
    EXPECT_EQ(decode(deep), "error: recursion limit exceeded");
}

}  // namespace
}  // namespace skiv::ipc
