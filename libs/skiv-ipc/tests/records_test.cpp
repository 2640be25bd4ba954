// Reading the records carried by replies: statistics, registrations, targets, virtual networks.

#include <gtest/gtest.h>

#include "skiv-ipc/proto/registration.hpp"
#include "skiv-ipc/proto/stats.hpp"
#include "skiv-ipc/proto/targets.hpp"
#include "skiv-ipc/proto/virtual_networks.hpp"
#include "test_read.hpp"

namespace skiv::ipc {
namespace {

using testing::Case;
using testing::read_debug;

constexpr const char* stats_fields =
    R"("v4_endpoint":[1,2,3,4],"v6_endpoint":[1,2,3,4,5,6,7,65535],"skiv_is_on":true,)"
    R"("time_since_handshake":-5,"bytes_sent":10,"bytes_received":20,"estimated_latency_ms":-1,)";

// stats wraps stats_fields and the caller's remaining members in one JSON object; the doubled
// braces in the format string are literal braces. The fields end in a comma, so rest must hold the
// last members and no trailing comma, e.g. stats(R"("protocol":"none")") yields
// {"v4_endpoint":...,"estimated_latency_ms":-1,"protocol":"none"}.
std::string stats(std::string_view rest) {
    return fmt::format("{{{}{}}}", stats_fields, rest);
}

TEST(SkivStatsRead, Forms) {
    // The wire spelling "masque" reads as the variant printed Http3, so the JSON names and the
    // debug names of protocols differ.
    EXPECT_EQ(read_debug<SkivStats>(stats(R"("estimated_loss":0.25,"protocol":"masque")")),
              "SkivStats { v4_endpoint: [1, 2, 3, 4], v6_endpoint: [1, 2, 3, 4, 5, 6, 7, 65535], "
              "skiv_is_on: true, time_since_handshake: -5, bytes_sent: 10, bytes_received: 20, "
              "estimated_latency_ms: -1, estimated_loss: 0.25, protocol: Http3 }");
    // A protocol may also come as a one-key map with a null value, not only as a bare string; only
    // a substring is compared here.
    EXPECT_NE(read_debug<SkivStats>(stats(R"("estimated_loss":0,"protocol":{"none":null})"))
                  .find("estimated_loss: 0, protocol: None"),
              std::string::npos);
    // estimated_loss has no default: leaving it out refuses the whole record even though every
    // other field is present.
    EXPECT_EQ(read_debug<SkivStats>(stats(R"("protocol":"wireguard")")),
              "error: missing field `estimated_loss`");
    // Variant spellings are case-sensitive; the error lists the four accepted lowercase names in
    // order.
    EXPECT_EQ(read_debug<SkivStats>(stats(R"("estimated_loss":1,"protocol":"Wireguard")")),
              "error: unknown variant `Wireguard`, expected one of `wireguard`, `masque`, `http2`, "
              "`none`");
    // Each object holds only one bad endpoint, and the endpoint fault is reported before any
    // missing field. Five elements for a four-byte address report "trailing characters" rather
    // than a length error. 256 is one past the u8 range, and -1 is below the u16 range.
    const Case endpoints[] = {
        {R"({"v4_endpoint":[1,2,3]})", "error: invalid length 3, expected an array of length 4"},
        {R"({"v4_endpoint":[1,2,3,4,5]})", "error: trailing characters"},
        {R"({"v4_endpoint":[1,2,3,256]})", "error: invalid value: integer `256`, expected u8"},
        {R"({"v6_endpoint":[1,2]})", "error: invalid length 2, expected an array of length 8"},
        {R"({"v6_endpoint":[0,0,0,0,0,0,0,-1]})",
         "error: invalid value: integer `-1`, expected u16"},
        {R"(7)", "error: invalid type: integer `7`, expected struct SkivStats"},
    };
    // Streaming c.json into the expectation names the failing input when a case breaks.
    for (const auto& c : endpoints) EXPECT_EQ(read_debug<SkivStats>(c.json), c.expected) << c.json;
}

// DnsStats also reads from a positional array of exactly seven members: six give a length error
// and eight give trailing characters. total is a u32, and 4294967296 is 2^32, one past its largest
// value.
TEST(DnsStatsRead, Forms) {
    const Case cases[] = {
        {R"([true,1.5,1,2,3,4,10])",
         "DnsStats { dns_proxy_enabled: true, avg_duration_millis: 1.5, timed_out: 1, "
         "no_records_found: 2, other_error: 3, success: 4, total: 10 }"},
        {R"([true,1.5,1,2,3,4])",
         "error: invalid length 6, expected struct DnsStats with 7 elements"},
        {R"([true,1.5,1,2,3,4,10,0])", "error: trailing characters"},
        {R"({"dns_proxy_enabled":false,"avg_duration_millis":2,"timed_out":0,"no_records_found":0,)"
         R"("other_error":0,"success":0,"total":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_debug<DnsStats>(c.json), c.expected) << c.json;
}

// The unit variant Disabled reads both from a bare string and from a one-key map holding null.
// Fallbacks needs a payload of socket addresses with ports, so a bare IP or the bare string
// "Fallbacks" is refused.
TEST(DnsFallbacksRead, Forms) {
    const Case cases[] = {
        {R"("Disabled")", "Disabled"},
        {R"({"Disabled":null})", "Disabled"},
        {R"({"Fallbacks":["192.0.2.1:53","[2001:db8::1111]:53"]})",
         "Fallbacks([192.0.2.1:53, [2001:db8::1111]:53])"},
        {R"({"Fallbacks":["192.0.2.1"]})", "error: invalid socket address syntax"},
        {R"("Fallbacks")", "error: invalid type: unit variant, expected newtype variant"},
        {R"("None")", "error: unknown variant `None`, expected `Disabled` or `Fallbacks`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_debug<DnsFallbacks>(c.json), c.expected) << c.json;
}

// Fixed ids reused in the expected debug texts below; uuid2 fills device and account ids, so a
// misplaced id shows up as a mismatch.
constexpr const char* uuid = "6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c";
constexpr const char* uuid2 = "00000000-0000-4000-8000-000000000001";

// id is inserted unquoted, so callers pass either a quoted UUID or an array, and the registration
// id forms can be varied while device_id and public_key stay fixed.
std::string registration(std::string_view id, std::string_view rest) {
    return fmt::format(R"({{"id":{},"device_id":"{}","public_key":[1,255],{}}})", id, uuid2, rest);
}

TEST(RegistrationInfoRead, Record) {
    const std::string free_account =
        fmt::format(R"("account":{{"account_type":"free","id":"{}"}})", uuid2);
    // A plain quoted UUID reads as the Client form, and an absent alternate_networks becomes None.
    EXPECT_EQ(read_debug<RegistrationInfo>(
                  registration(fmt::format(R"("{}")", uuid), "\"managed\":false," + free_account)),
              "RegistrationInfo { id: Client(ConsumerRegistrationId(6f1c2b9a-0d3e-4f5a-8b7c-"
              "1d2e3f4a5b6c)), device_id: PhysicalDeviceId(00000000-0000-4000-8000-000000000001), "
              "public_key: [1, 255], managed: false, account: Free { id: AccountId(00000000-0000-"
              "4000-8000-000000000001) }, alternate_networks: None }");
    // An id given as a two-element array [uuid, null] selects the Team form. The unknown member
    // "extra" is skipped, and an alternate network with only tls_sockaddr reads as a Tls check
    // whose sha256 is None.
    const std::string team =
        registration(fmt::format(R"(["{}",null])", uuid),
                     "\"managed\":true,\"extra\":{}," + free_account +
                         R"(,"alternate_networks":[{"name":"n","tls_sockaddr":"a:1"}])");
    EXPECT_NE(read_debug<RegistrationInfo>(team).find(
                  "id: Team((TrelkRegistrationId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), ()))"),
              std::string::npos);
    EXPECT_NE(
        read_debug<RegistrationInfo>(team).find(
            R"(alternate_networks: Some([AlternateNetwork { name: "n", check: Tls { tls_sockaddr: "a:1", sha256: None } }]) })"),
        std::string::npos);

    // managed and account are required, and managed takes no null. An array id with one element,
    // with two UUIDs, or with false in second place fails every variant of the untagged
    // RegistrationId, as does a non-UUID string. The positional form needs all six members, so
    // five are refused.
    const std::string id = fmt::format(R"("{}")", uuid);
    const std::pair<std::string, std::string> refused[] = {
        {registration(id, free_account), "error: missing field `managed`"},
        {registration(id, "\"managed\":null," + free_account),
         "error: invalid type: null, expected a boolean"},
        {registration(id, "\"managed\":true"), "error: missing field `account`"},
        {registration(fmt::format(R"(["{}"])", uuid), "\"managed\":true," + free_account),
         "error: data did not match any variant of untagged enum RegistrationId"},
        {registration(fmt::format(R"(["{}","{}"])", uuid, uuid),
                      "\"managed\":true," + free_account),
         "error: data did not match any variant of untagged enum RegistrationId"},
        {registration(fmt::format(R"(["{}",false])", uuid), "\"managed\":true," + free_account),
         "error: data did not match any variant of untagged enum RegistrationId"},
        {registration(R"("not-a-uuid")", "\"managed\":true," + free_account),
         "error: data did not match any variant of untagged enum RegistrationId"},
        {fmt::format(R"([{},"{}",[],true,{{"account_type":"free","id":"{}"}}])", id, uuid, uuid),
         "error: invalid length 5, expected struct RegistrationInfo with 6 elements"},
        {R"("x")", R"(error: invalid type: string "x", expected struct RegistrationInfo)"},
    };
    for (const auto& [json, expected] : refused)
        EXPECT_EQ(read_debug<RegistrationInfo>(json), expected) << json;
}

// public_key is a list of bytes: an empty list is kept, and each element must lie in 0..255.
TEST(RegistrationInfoRead, PublicKeyBytes) {
    // One uuid fills id, device_id and account.id, so only the key varies between cases.
    const auto with_key = [](std::string_view key) {
        return fmt::format(
            R"({{"id":"{}","device_id":"{}","public_key":{},"managed":true,"account":{{"account_type":"free","id":"{}"}}}})",
            uuid, uuid, key, uuid);
    };
    EXPECT_NE(read_debug<RegistrationInfo>(with_key("[]")).find("public_key: [],"),
              std::string::npos);
    EXPECT_EQ(read_debug<RegistrationInfo>(with_key("[256]")),
              "error: invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_debug<RegistrationInfo>(with_key("[-1]")),
              "error: invalid value: integer `-1`, expected u8");
}

// Upper case, no hyphens, braces and the urn prefix all read as the same id, which always prints
// lowercase and hyphenated.
TEST(UuidForms, AllTextFormsReadAsOne) {
    const char* forms[] = {
        "6F1C2B9A-0D3E-4F5A-8B7C-1D2E3F4A5B6C",
        "6f1c2b9a0d3e4f5a8b7c1d2e3f4a5b6c",
        "{6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c}",
        "urn:uuid:6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c",
    };
    for (const char* f : forms)
        EXPECT_EQ(read_debug<PhysicalDeviceId>(fmt::format(R"("{}")", f)),
                  "PhysicalDeviceId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c)")
            << f;
    // A number is refused by type before any UUID parsing is tried.
    EXPECT_EQ(read_debug<PhysicalDeviceId>("5"),
              "error: invalid type: integer `5`, expected a UUID string");
    // rfind(prefix, 0) == 0 checks only that the message starts with the prefix, since the
    // parser's detail follows it.
    EXPECT_EQ(read_debug<PhysicalDeviceId>(R"("6f1c")").rfind("error: UUID parsing failed: ", 0),
              0u);
}

// account puts id first and the caller's members after it, so the account_type tag is not the
// first member and must be found among the others.
std::string account(std::string_view members) {
    return fmt::format(R"({{"id":"{}",{}}})", uuid, members);
}

// The members hold an unknown "x", which is skipped. role reads from a string, from a one-key map
// with null, or from one with an empty map. plus_expires_at may be absent or null (both None), and
// a Z timestamp prints as +00:00. managed takes a string or a single-key map, so empty, two-key
// and integer values are refused. quota is a u64, so -1 fails, and a missing, wrongly cased or
// non-string tag fails. Escaped quotes in organization survive into the debug text.
TEST(SkivAccountRead, InternallyTagged) {
    const std::pair<std::string, std::string> cases[] = {
        {account(R"("account_type":"limited","role":"child","premium_data":5,"quota":9,"x":[])"),
         "Limited { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), role: Child, "
         "premium_data: 5, quota: 9 }"},
        {account(R"("account_type":"unlimited","role":{"parent":null})"),
         "Unlimited { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), role: Parent, "
         "plus_expires_at: None }"},
        {account(R"("account_type":"unlimited","role":"parent","plus_expires_at":null)"),
         "Unlimited { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), role: Parent, "
         "plus_expires_at: None }"},
        {account(
             R"("account_type":"unlimited","role":{"child":{}},"plus_expires_at":"2030-01-02T03:04:05Z")"),
         "Unlimited { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), role: Child, "
         "plus_expires_at: Some(2030-01-02T03:04:05+00:00) }"},
        {account(R"("account_type":"team","managed":"mdm","organization":"Acme \"Co\"")"),
         R"(Team { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), managed: NotManaged, organization: "Acme \"Co\"" })"},
        {account(R"("account_type":"team","managed":{"managed":null},"organization":"o")"),
         R"(Team { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), managed: Managed, organization: "o" })"},
        {account(R"("account_type":"team","managed":"api","organization":"o")"),
         R"(Team { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), managed: Managed, organization: "o" })"},
        {account(R"("account_type":"team","managed":"not_managed","organization":"o")"),
         R"(Team { id: AccountId(6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c), managed: NotManaged, organization: "o" })"},
        {account(R"("account_type":"team","managed":"Managed","organization":"o")"),
         "error: unknown variant `Managed`, expected one of `mdm`, `not_api_managed`, "
         "`not_managed`, `api`, `managed`"},
        {account(R"("account_type":"team","managed":{},"organization":"o")"),
         "error: invalid value: map, expected map with a single key"},
        {account(R"("account_type":"team","managed":{"api":null,"mdm":null},"organization":"o")"),
         "error: invalid value: map, expected map with a single key"},
        {account(R"("account_type":"team","managed":5,"organization":"o")"),
         "error: invalid type: integer `5`, expected string or map"},
        {account(R"("account_type":"limited","role":"child","premium_data":5)"),
         "error: missing field `quota`"},
        {account(R"("account_type":"limited","role":"child","premium_data":5,"quota":-1)"),
         "error: invalid value: integer `-1`, expected u64"},
        {account(R"("account_type":"limited","role":"Parent","premium_data":5,"quota":1)"),
         "error: unknown variant `Parent`, expected `parent` or `child`"},
        {account(R"("role":"child")"), "error: missing field `account_type`"},
        {account(R"("account_type":"Free")"),
         "error: unknown variant `Free`, expected one of `free`, `limited`, `unlimited`, `team`"},
        {account(R"("account_type":1)"),
         "error: invalid type: integer `1`, expected variant identifier"},
        {"null", "error: invalid type: null, expected internally tagged enum SkivAccount"},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(read_debug<SkivAccount>(json), expected) << json;
}

// ips mixes the object and the positional form of TargetIp. The key "a" appears twice, and the
// later ["3"] replaces ["1","x"]; the attributes then print sorted, a before b. The unknown "z" is
// skipped, and page_id is given positionally as index, page, per_page.
TEST(PageResponseRead, Forms) {
    const std::string target = fmt::format(
        R"({{"id":"{}","ips":[{{"ip":"10.0.0.1","vnet":"v"}},["::1","w"]],"protocol":"ssh",)"
        R"("port":22,"attributes":{{"b":["2"],"a":["1","x"],"a":["3"]}},"usernames":["root"],"z":0}})",
        uuid);
    EXPECT_EQ(
        read_debug<PageResponse>(fmt::format(
            R"({{"result":[{}],"info":{{"per_page":10,"page_id":[1,"p",10]}}}})", target)),
        R"(PageResponse { info: PageResponseInfo { per_page: 10, page_id: Some(PageId { index: 1, page: "p", per_page: 10 }) }, )"
        R"(result: [Target { id: 6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c, ips: [TargetIp { ip: 10.0.0.1, vnet: "v" }, TargetIp { ip: ::1, vnet: "w" }], )"
        R"(protocol: "ssh", port: 22, attributes: {"a": ["3"], "b": ["2"]}, usernames: ["root"] }] })");
    // Positionally a PageResponse is [info, result] and PageResponseInfo is [per_page, page_id].
    // page_id may be absent or null, but per_page is required. A Target array runs id, ips,
    // protocol, port, attributes, usernames. port is a u16, so 65536 is refused, and each
    // attribute value must be a list.
    const Case cases[] = {
        {R"({"result":[],"info":{"per_page":5}})",
         "PageResponse { info: PageResponseInfo { per_page: 5, page_id: None }, result: [] }"},
        {R"([[5,null],[]])",
         "PageResponse { info: PageResponseInfo { per_page: 5, page_id: None }, result: [] }"},
        {R"({"result":[],"info":{"page_id":null}})", "error: missing field `per_page`"},
        {R"({"result":[],"info":{"per_page":5,"page_id":{"index":1,"page":"p","per_page":5,"x":1}}})",
         R"(PageResponse { info: PageResponseInfo { per_page: 5, page_id: Some(PageId { index: 1, page: "p", per_page: 5 }) }, result: [] })"},
        {R"({"result":[],"info":{"per_page":5,"page_id":[1,"p"]}})",
         "error: invalid length 2, expected struct PageId with 3 elements"},
        {R"({"result":[],"info":[5]})",
         "error: invalid length 1, expected struct PageResponseInfo with 2 elements"},
        {R"({"info":{"per_page":5}})", "error: missing field `result`"},
        {R"({"result":[{"id":"6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c","ips":[],"protocol":"p","attributes":{},"usernames":[]}],"info":[5,null]})",
         "error: missing field `port`"},
        {R"({"result":[["6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c",[],"p",65536,{},[]]],"info":[5,null]})",
         "error: invalid value: integer `65536`, expected u16"},
        {R"({"result":[["6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c",[],"p",1,{"k":"v"},[]]],"info":[5,null]})",
         R"(error: invalid type: string "v", expected a sequence)"},
        {R"({"result":[["6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c",[["192.0.2.4"]],"p",1,{},[]]],"info":[5,null]})",
         "error: invalid length 1, expected struct TargetIp with 2 elements"},
        {R"("p")", R"(error: invalid type: string "p", expected struct PageResponse)"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_debug<PageResponse>(c.json), c.expected) << c.json;
}

// Calls deserialize_virtual_networks_list directly rather than read_debug. A success is formatted
// with fmt; a failure has its message passed through testing::strip_position and prefixed "error:
// ", matching the form of the other expectations.
std::string vnets_error(std::string_view text) {
    auto r = deserialize_virtual_networks_list(text);
    return r ? fmt::format("{}", *r) : "error: " + testing::strip_position(r.error().message);
}

// The list holds one network as an object and one positionally, ordered id, comment, name,
// is_default_network. The selected id names the second network, and the unknown "x" is skipped.
TEST(VirtualNetworksList, Deserialize) {
    const std::string two = fmt::format(
        R"({{"virtual_networks":[{{"id":"{}","comment":"","name":"default","is_default_network":true}},)"
        R"(["{}","lab","Lab",false]],"selected_virtual_network_id":"{}","x":null}})",
        uuid, uuid2, uuid2);
    auto r = deserialize_virtual_networks_list(two);
    // ASSERT stops the test here, so the indexing below never runs on a failed read or a short
    // list.
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->virtual_networks.size(), 2u);
    // "Lab" as name and "lab" as comment show that the positional order puts comment before name.
    EXPECT_EQ(r->virtual_networks[1].name, "Lab");
    EXPECT_EQ(r->virtual_networks[1].comment, "lab");
    EXPECT_TRUE(r->virtual_networks[0].is_default_network);
    EXPECT_EQ(r->selected_virtual_network_id, r->virtual_networks[1].id);

    // selected_virtual_network_id may be absent or null, and whitespace around the document is
    // accepted. Positionally the list is [selected, networks], so one element is too few. comment
    // is required, and any text after the object, even a second object, is refused.
    const Case cases[] = {
        {R"({"virtual_networks":[]})",
         "VirtualNetworksList { selected_virtual_network_id: None, virtual_networks: [] }"},
        {R"( {"virtual_networks":[],"selected_virtual_network_id":null} )",
         "VirtualNetworksList { selected_virtual_network_id: None, virtual_networks: [] }"},
        {R"([null,[]])",
         "VirtualNetworksList { selected_virtual_network_id: None, virtual_networks: [] }"},
        {R"([null])",
         "error: invalid length 1, expected struct VirtualNetworksList with 2 elements"},
        {R"({"selected_virtual_network_id":null})", "error: missing field `virtual_networks`"},
        {R"({"virtual_networks":[{"id":"00000000-0000-4000-8000-000000000001","name":"n","is_default_network":true}]})",
         "error: missing field `comment`"},
        {R"({"virtual_networks":[["00000000-0000-4000-8000-000000000001","c","n"]]})",
         "error: invalid length 3, expected struct VirtualNetwork with 4 elements"},
        {R"({"virtual_networks":[5]})",
         "error: invalid type: integer `5`, expected struct VirtualNetwork"},
        {R"({"virtual_networks":[]} x)", "error: trailing characters"},
        {R"({"virtual_networks":[]}{})", "error: trailing characters"},
        {R"(true)", "error: invalid type: boolean `true`, expected struct VirtualNetworksList"},
    };
    for (const auto& c : cases) EXPECT_EQ(vnets_error(c.json), c.expected) << c.json;
    // An empty input must fail; its message is not checked.
    EXPECT_FALSE(deserialize_virtual_networks_list(""));
    // The positional form still parses its first member as a UUID, so "nope" fails with the UUID
    // parser's message.
    EXPECT_EQ(vnets_error(R"({"virtual_networks":[["nope","c","n",true]]})")
                  .rfind("error: UUID parsing failed: ", 0),
              0u);
}

}  // namespace
}  // namespace skiv::ipc
