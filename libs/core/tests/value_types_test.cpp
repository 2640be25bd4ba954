/*
 * Checks parsing and formatting of the address, UUID, duration and date-time value types. Tables
 * of accepted inputs give their canonical text, and lists of rejected inputs must fail. UUID
 * failures are matched against the exact reason text. Date-time cases cover a leap day, a
 * lowercase separator, offsets and each kind of parse error.
 */
#include <gtest/gtest.h>

#include "core/net_types.hpp"
#include "core/time_types.hpp"
#include "core/uuid.hpp"

namespace json = skiv::json;

namespace {

TEST(ValueTypes, IpAddresses) {
    struct Case {
        std::string_view in, out;
    };
    // IPv6 output is lowercase, and only the longest zero run becomes "::": "2001:0:0:1:0:0:0:1"
    // compresses its run of three, and a single zero group stays as it is.
    const Case ok[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"::", "::"},
        {"::1", "::1"},
        {"fe80::", "fe80::"},
        {"::ffff:192.0.2.4", "::ffff:192.0.2.4"},
    };
    for (const auto& c : ok) {
        auto a = json::IpAddr::parse(c.in);
        ASSERT_TRUE(a) << c.in;
        EXPECT_EQ(a->to_string(), c.out);
    }
    // The rejects cover an empty string, three octets, an octet of 256, a leading zero, nine
    // groups, two "::" runs, a five-digit group and a non-hex digit.
    for (std::string_view bad : {"", "1.2.3", "1.2.3.256", "01.2.3.4", "1:2:3:4:5:6:7:8:9",
                                 ":::", "1::2::3", "12345::", "::g"})
        EXPECT_FALSE(json::IpAddr::parse(bad)) << bad;
    // A network needs a prefix length, and an IPv4 prefix may be at most 32.
    EXPECT_EQ(json::IpNetwork::parse("fd00::/8")->to_string(), "fd00::/8");
    EXPECT_FALSE(json::IpNetwork::parse("10.0.0.0"));
    EXPECT_FALSE(json::IpNetwork::parse("10.0.0.0/33"));
}

TEST(ValueTypes, SocketAddresses) {
    struct Case {
        std::string_view in, out;
    };
    // A scope id of 0 is dropped from the output, the largest 32-bit scope id is kept, and leading
    // zeros in a port disappear.
    const Case ok[] = {
        {"192.0.2.1:80", "192.0.2.1:80"},
        {"[2001:db8::1]:443", "[2001:db8::1]:443"},
        {"[fe80::1%3]:443", "[fe80::1%3]:443"},
        {"[fe80::1%0]:443", "[fe80::1]:443"},
        {"[fe80::1%4294967295]:1", "[fe80::1%4294967295]:1"},
        {"192.0.2.1:0080", "192.0.2.1:80"},
        {"192.0.2.1:65535", "192.0.2.1:65535"},
    };
    for (const auto& c : ok) {
        auto a = json::SocketAddr::parse(c.in);
        ASSERT_TRUE(a) << c.in;
        EXPECT_EQ(a->to_string(), c.out);
    }
    EXPECT_EQ(json::SocketAddr::parse("[fe80::1%3]:443")->scope_id, 3u);
    // The rejects include unbracketed IPv6, a missing or oversized port, a signed port, an empty,
    // named or overflowing scope, a scope on IPv4, and bracketed IPv4.
    for (std::string_view bad :
         {"::1:443", "[::1]", "192.0.2.1", "192.0.2.1:", "192.0.2.1:65536", "192.0.2.1:+80",
          "[fe80::1%]:443", "[fe80::1%eth0]:443", "[fe80::1%4294967296]:443", "192.0.2.1%3:80",
          "[192.0.2.1]:80", "[::1]:-1"})
        EXPECT_FALSE(json::SocketAddr::parse(bad)) << bad;
}

TEST(ValueTypes, Uuid) {
    const auto want = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    // All four forms are accepted, including uppercase bare hex, and each prints in lowercase
    // hyphenated form.
    for (std::string_view in :
         {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
          "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto u = json::Uuid::parse(in);
        ASSERT_TRUE(u) << in;
        EXPECT_EQ(fmt::format("{}", *u), want);
    }
    struct Case {
        std::string_view in, reason;
    };
    const Case bad[] = {
        {"abc", "invalid length: expected length 32 for simple format, found 3"},
        {"67e5504410b1426f9247bb680e5fe0cx",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
         "found `x` at 32"},
        {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c",
         "invalid group length in group 4: expected 12, found 11"},
    };
    for (const auto& c : bad) {
        auto u = json::Uuid::parse(c.in);
        ASSERT_FALSE(u) << c.in;
        EXPECT_EQ(u.error(), c.reason);
    }
    // new_v4 must show the version digit at index 14.
    auto v4 = json::Uuid::new_v4();
    EXPECT_EQ(v4.to_string()[14], '4');
}

TEST(ValueTypes, DurationsAndTimes) {
    // Fractions are trimmed of trailing zeros: 2.5s and 0.001s.
    EXPECT_EQ(fmt::format("{}", json::Duration{2, 500000000}), "2.5s");
    EXPECT_EQ(fmt::format("{}", json::Duration{0, 1000000}), "0.001s");
    EXPECT_EQ(fmt::format("{}", json::SystemTime{5, 6}), "SystemTime { tv_sec: 5, tv_nsec: 6 }");

    // 2024 is a leap year, so February 29 parses, and ".5" is printed back as ".500".
    auto dt = json::DateTime::parse_rfc3339("2024-02-29T10:20:30.5-05:30");
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->to_rfc3339(), "2024-02-29T10:20:30.500-05:30");
    // A lowercase t and a Z are accepted, and Z comes back as +00:00.
    EXPECT_EQ(json::DateTime::parse_rfc3339("2024-01-01t00:00:00Z")->to_rfc3339(),
              "2024-01-01T00:00:00+00:00");
    // 2023 is not a leap year, so February 29 is out of range.
    EXPECT_EQ(json::DateTime::parse_rfc3339("2023-02-29T00:00:00Z").error(),
              "input is out of range");
    // The seconds are missing, so the input ends early.
    EXPECT_EQ(json::DateTime::parse_rfc3339("2023-02-28T00:00").error(), "premature end of input");
    EXPECT_EQ(json::DateTime::parse_rfc3339("2023-02-28T00:00:00Zx").error(), "trailing input");
    EXPECT_EQ(json::DateTime::parse_rfc3339("2023/02/28T00:00:00Z").error(),
              "input contains invalid characters");
}

}  // namespace
