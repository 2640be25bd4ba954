/*
 * Checks how AlternateNetwork reads by comparing each JSON input with its debug form or its error
 * text. Key order, unknown keys (even nested ones) and malformed check keys still let the name
 * read. A missing, repeated or non-string name, or a document that is not an object, fails.
 */
#include "skiv-primitives/alternate_network.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace skiv::primitives {
namespace {

std::string read_network(std::string_view text) {
    auto r = json::read_document<AlternateNetwork>(text);
    if (r) return fmt::format("{}", *r);
    const auto& m = r.error().message;
    // Cuts the position suffix at its last occurrence. If the message has none, rfind gives npos
    // and substr keeps the whole text.
    return "error: " + m.substr(0, m.rfind(" at line "));
}

TEST(AlternateNetworkRead, TheKeysDecideTheCheck) {
    // A malformed or repeated check key gives check Unknown rather than an error, as with two
    // tls_sockaddr keys or a numeric sha256. Only problems with `name`, or a document that is not
    // an object, fail the read.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"office","tls_sockaddr":"10.0.0.1:443","sha256":"abc"})",
         R"(AlternateNetwork { name: "office", check: Tls { tls_sockaddr: "10.0.0.1:443", sha256: Some("abc") } })"},
        {R"({"tls_sockaddr":"h:1","name":"n"})",
         R"(AlternateNetwork { name: "n", check: Tls { tls_sockaddr: "h:1", sha256: None } })"},
        {R"({"name":"n","tls_sockaddr":"h:1","sha256":null})",
         R"(AlternateNetwork { name: "n", check: Tls { tls_sockaddr: "h:1", sha256: None } })"},
        {R"({"name":"n","tls_sockaddr":"h:1","port":[1,{"a":2}]})",
         R"(AlternateNetwork { name: "n", check: Tls { tls_sockaddr: "h:1", sha256: None } })"},
        {R"({"name":"n"})", R"(AlternateNetwork { name: "n", check: Unknown })"},
        {R"({"name":"n","dns_host":"x"})", R"(AlternateNetwork { name: "n", check: Unknown })"},
        {R"({"name":"n","tls_sockaddr":5})", R"(AlternateNetwork { name: "n", check: Unknown })"},
        {R"({"name":"n","tls_sockaddr":"a","sha256":7})",
         R"(AlternateNetwork { name: "n", check: Unknown })"},
        {R"({"name":"n","tls_sockaddr":"a","tls_sockaddr":"b"})",
         R"(AlternateNetwork { name: "n", check: Unknown })"},
        {R"({"tls_sockaddr":"a"})", "error: missing field `name`"},
        {R"({"name":"a","name":"b"})", "error: duplicate field `name`"},
        {R"({"name":5})", "error: invalid type: integer `5`, expected a string"},
        {R"(["n"])", "error: invalid type: sequence, expected struct AlternateNetwork"},
        {R"("n")", R"(error: invalid type: string "n", expected struct AlternateNetwork)"},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(read_network(json), expected) << json;
}

}  // namespace
}  // namespace skiv::primitives
