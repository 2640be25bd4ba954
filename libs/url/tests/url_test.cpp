#include "url/url.hpp"

#include <gtest/gtest.h>

namespace url = skiv::url;
using url::ParseError;

namespace {

struct Accepted {
    std::string_view in, href;
};

// Inputs and serializations from the URL Standard's own examples, with the program's cases.
TEST(UrlParse, AcceptedFormsAndTheirSerialization) {
    const Accepted cases[] = {
        {"https:example.org", "https://example.org/"},
        {"https://////example.com///", "https://example.com///"},
        {"https://example.com/././foo", "https://example.com/foo"},
        {"hello:world", "hello:world"},
        {"file:///C|/demo", "file:///C:/demo"},
        {"file://loc%61lhost/", "file:///"},
        {"https://user:password@example.org/", "https://user:password@example.org/"},
        {"https://example.org/foo bar", "https://example.org/foo%20bar"},
        {"https://EXAMPLE.com/../x", "https://example.com/x"},
        {"https://example.org//", "https://example.org//"},
        {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
        {"https://example/%?%#%", "https://example/%?%#%"},
        {"https://example/%25?%25#%25", "https://example/%25?%25#%25"},
        // Special schemes take slashes, backslashes or none before the host.
        {"http:example.com", "http://example.com/"},
        {"HTTPS:example.com", "https://example.com/"},
        {"https:/example.com", "https://example.com/"},
        {"https:\\\\example.com\\x", "https://example.com/x"},
        {"https:////example.com/x", "https://example.com/x"},
        {"https:///help", "https://help/"},
        // Tabs and newlines anywhere, controls and blanks around.
        {"ht\ttps://exa\nmple.com/p\rath", "https://example.com/path"},
        {" \x01https://example.com/ \x1f", "https://example.com/"},
        // Ports: the scheme's default drops out, leading zeros are fine.
        {"https://example.com:443/", "https://example.com/"},
        {"http://example.com:0080/", "http://example.com/"},
        {"https://example.com:8443", "https://example.com:8443/"},
        {"https://example.com:/", "https://example.com/"},
        // IPv4 hosts in every number form.
        {"https://192.0.2.1/", "https://192.0.2.1/"},
        {"https://0xC0.0.2.1/", "https://192.0.2.1/"},
        {"https://0300.0.2.1/", "https://192.0.2.1/"},
        {"https://192.0.513/", "https://192.0.2.1/"},
        {"https://3221225985/", "https://192.0.2.1/"},
        {"https://0xc0000201/", "https://192.0.2.1/"},
        {"https://192.0.2.1./", "https://192.0.2.1/"},
        {"https://0x/", "https://0.0.0.0/"},
        // IPv6 hosts.
        {"https://[2001:DB8::1]/", "https://[2001:db8::1]/"},
        {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
        {"https://[2001:db8::1:0:0:0]/", "https://[2001:db8:0:0:1::]/"},
        {"https://[::ffff:192.0.2.1]:8080/", "https://[::ffff:c000:201]:8080/"},
        {"https://[::]/", "https://[::]/"},
        // Domains: percent-decoded, lower-cased, internationalized.
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://B\xc3\xbc"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
        {"https://exa_mple.com/", "https://exa_mple.com/"},
        // The host is mapped before its characters are checked: '<' or '>' with a combining long
        // solidus overlay composes to one character that is no longer either.
        {"https://<\xcc\xb8.example/", "https://xn--gdh.example/"},
        {"https://%3C%CC%B8.example/", "https://xn--gdh.example/"},
        {"https://\xe2\x89\xae.example/", "https://xn--gdh.example/"},
        {"https://a>\xcc\xb8.example/", "https://xn--a-pgo.example/"},
        // Paths, queries and fragments.
        {"https://example.com/a/../b/./c", "https://example.com/b/c"},
        {"https://example.com/%2e%2E/x/y/.%2E", "https://example.com/x/"},
        {"https://example.com/a/..", "https://example.com/"},
        {"https://example.com/?q=a b'#f g`", "https://example.com/?q=a%20b%27#f%20g%60"},
        {"https://example.com/\xc3\xa9?\xc3\xa9#\xc3\xa9",
         "https://example.com/%C3%A9?%C3%A9#%C3%A9"},
        {"https://us er:p@ss@example.com/", "https://us%20er:p%40ss@example.com/"},
        // Non-special schemes: opaque hosts and paths, quotes kept in the query.
        {"mailto:user@example.com", "mailto:user@example.com"},
        {"foo:/a/../b", "foo:/b"},
        {"foo://h/?'", "foo://h/?'"},
        {"sc://\xc3\xb1.example/", "sc://%C3%B1.example/"},
        {"foo://example.com:99/p", "foo://example.com:99/p"},
        {"foo://", "foo://"},
        {"example.com:443", "example.com:443"},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.in);
        ASSERT_TRUE(u) << c.in << " -> " << url::error_name(u.error());
        EXPECT_EQ(u->href(), c.href) << c.in;
    }
}

TEST(UrlParse, Parts) {
    auto u = url::parse("HTTPS://user:pw@Example.COM:8443/a/b?q#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->username(), "user");
    EXPECT_EQ(u->password(), "pw");
    EXPECT_EQ(u->host(), "example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/a/b");
    EXPECT_EQ(u->query(), "q");
    EXPECT_EQ(u->fragment(), "f");

    auto m = url::parse("mailto:someone@example.com");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->scheme(), "mailto");
    EXPECT_FALSE(m->host());
    EXPECT_TRUE(m->has_opaque_path());

    // A host and port without scheme reads as a scheme of its own.
    auto hp = url::parse("example.com:8080");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->scheme(), "example.com");
}

struct Refused {
    std::string_view in;
    ParseError error;
};

TEST(UrlParse, RefusedFormsAndTheirKinds) {
    const Refused cases[] = {
        {"https://ex ample.org/", ParseError::InvalidDomainCharacter},
        {"foo://exa mple.com", ParseError::InvalidDomainCharacter},
        {"https://ex%2Fample.com/", ParseError::InvalidDomainCharacter},
        {"https://exa%25mple.com/", ParseError::InvalidDomainCharacter},
        {"https://exa<mple.com/", ParseError::InvalidDomainCharacter},
        // A forbidden character that the mapping keeps, beside one it has to map.
        {"https://\xc3\xa9 b.example/", ParseError::InvalidDomainCharacter},
        {"https://\xc3\xa9<b.example/", ParseError::InvalidDomainCharacter},
        {"https://a<b.\xc3\xa9/", ParseError::InvalidDomainCharacter},
        {"https://\xc3\xa9%00.example/", ParseError::InvalidDomainCharacter},
        {"https://<\xcc\xb8%00.example/", ParseError::InvalidDomainCharacter},
        {"example", ParseError::RelativeUrlWithoutBase},
        {"/help", ParseError::RelativeUrlWithoutBase},
        {"//example.com/x", ParseError::RelativeUrlWithoutBase},
        {"", ParseError::RelativeUrlWithoutBase},
        {"1http://example.com", ParseError::RelativeUrlWithoutBase},
        {"https://example.com:demo", ParseError::InvalidPort},
        {"https://example.com:65536/", ParseError::InvalidPort},
        {"https://example.com:12a/", ParseError::InvalidPort},
        {"http://[www.example.com]/", ParseError::InvalidIpv6Address},
        {"https://[::1/", ParseError::InvalidIpv6Address},
        {"https://[1:2:3:4:5:6:7:8:9]/", ParseError::InvalidIpv6Address},
        {"https://[1::2::3]/", ParseError::InvalidIpv6Address},
        {"https://[::ffff:192.0.2.256]/", ParseError::InvalidIpv6Address},
        {"https://[::ffff:192.0.02.1]/", ParseError::InvalidIpv6Address},
        {"https://[:1]/", ParseError::InvalidIpv6Address},
        {"https://256.0.0.1", ParseError::InvalidIpv4Address},
        {"https://0x100000000", ParseError::InvalidIpv4Address},
        {"https://192.0.2.1.1/", ParseError::InvalidIpv4Address},
        {"https://192.0.2.09/", ParseError::InvalidIpv4Address},
        {"https://example.0x/", ParseError::InvalidIpv4Address},
        {"https://192.0.65536/", ParseError::InvalidIpv4Address},
        {"https://192.512.1/", ParseError::InvalidIpv4Address},
        {"https://xn--/", ParseError::IdnaError},
        {"https://xn--a.example/", ParseError::IdnaError},
        {"https://", ParseError::EmptyHost},
        {"https://user@/", ParseError::EmptyHost},
        {"https://:443/", ParseError::EmptyHost},
        {"https:/?q", ParseError::EmptyHost},
        {"https://%C2%AD/", ParseError::EmptyHost},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.in);
        ASSERT_FALSE(u) << c.in << " parsed as " << u->href();
        EXPECT_EQ(url::error_name(u.error()), url::error_name(c.error)) << c.in;
    }
}

TEST(UrlParse, ErrorNamesAndTexts) {
    EXPECT_EQ(url::error_name(ParseError::RelativeUrlWithoutBase), "RelativeUrlWithoutBase");
    EXPECT_EQ(url::error_text(ParseError::RelativeUrlWithoutBase), "relative URL without a base");
    EXPECT_EQ(url::error_name(ParseError::IdnaError), "IdnaError");
    EXPECT_EQ(url::error_text(ParseError::InvalidDomainCharacter), "invalid domain character");
}

}  // namespace
