/*
 * Checks the Writer's exact output text. One test writes many value kinds into a single object
 * through key and write calls. The other checks that durations are normalised on output. Each
 * result is taken by moving the writer and compared with the expected string.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include "json/net_types.hpp"
#include "json/time_types.hpp"
#include "json/uuid.hpp"

namespace json = skiv::json;

TEST(Writer, ValueForms) {
    json::Writer w;
    w.begin_object();
    w.key("t");
    // The input is q, quote, b, backslash, the letter n, newline, tab, 0x01, 0x7f and é. Only 0x7f
    // and é go out unescaped.
    json::write(w, std::string_view("q\"b\\n\n\t\x01\x7f\xc3\xa9"));
    w.key("n");
    // An empty optional is written as null.
    json::write(w, std::optional<std::uint64_t>{});
    w.key("s");
    // The set comes out sorted, a before b, as does the map's keys below.
    json::write(w, std::set<std::string>{"b", "a"});
    w.key("m");
    json::write(w, std::map<std::string, int>{{"z", -1}, {"a", 2}});
    w.key("p");
    // The network is written in compressed form, 2001:db8::/64, and the empty optional as null.
    json::write(w, std::pair<json::IpNetwork, std::optional<std::string>>{
                       *json::IpNetwork::parse("2001:db8:0:0::/64"), {}});
    w.key("d");
    json::write(w, json::Duration{3, 5});
    w.key("u");
    // The uppercase simple-form UUID is written lowercase with hyphens.
    json::write(w, *json::Uuid::parse("67E5504410B1426F9247BB680E5FE0C8"));
    w.key("v");
    // A newtype value becomes a one-key object.
    json::write_newtype(w, "set_always_on", false);
    w.key("e");
    w.begin_array();
    w.end_array();
    w.end_object();
    EXPECT_EQ(
        std::move(w).take(),
        R"({"t":"q\"b\\n\n\t\u0001)"
        "\x7f\xc3\xa9"
        R"(","n":null,"s":["a","b"],"m":{"a":2,"z":-1},"p":["2001:db8::/64",null],"d":{"secs":3,"nanos":5},)"
        R"("u":"67e55044-10b1-426f-9247-bb680e5fe0c8","v":{"set_always_on":false},"e":[]})");
}

// Nanoseconds of a second or more never reach the wire: they are carried into the seconds, and a
// carry beyond the largest duration saturates.
TEST(Writer, DurationsGoOutNormalised) {
    // 4294967295 ns is 4 s plus 294967295 ns. With UINT64_MAX seconds the carry cannot fit, so the
    // output stays at the maximum seconds with 999999999 ns.
    const std::pair<json::Duration, std::string> cases[] = {
        {{1, 999'999'999}, R"({"secs":1,"nanos":999999999})"},
        {{1, 1'000'000'000}, R"({"secs":2,"nanos":0})"},
        {{0, 4'294'967'295}, R"({"secs":4,"nanos":294967295})"},
        {{UINT64_MAX, 1'500'000'000}, R"({"secs":18446744073709551615,"nanos":999999999})"},
    };
    for (const auto& [duration, text] : cases) {
        json::Writer w;
        json::write(w, duration);
        EXPECT_EQ(std::move(w).take(), text);
    }
    // duration_debug also carries: 1 s plus 2500000000 ns prints as 3.5s.
    EXPECT_EQ(json::duration_debug({1, 2'500'000'000}), "3.5s");
}
