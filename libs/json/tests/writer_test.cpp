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
    json::write(w, std::string_view("q\"b\\n\n\t\x01\x7f\xc3\xa9"));
    w.key("n");
    json::write(w, std::optional<std::uint64_t>{});
    w.key("s");
    json::write(w, std::set<std::string>{"b", "a"});
    w.key("m");
    json::write(w, std::map<std::string, int>{{"z", -1}, {"a", 2}});
    w.key("p");
    json::write(w, std::pair<json::IpNetwork, std::optional<std::string>>{
                       *json::IpNetwork::parse("2001:db8:0:0::/64"), {}});
    w.key("d");
    json::write(w, json::Duration{3, 5});
    w.key("u");
    json::write(w, *json::Uuid::parse("67E5504410B1426F9247BB680E5FE0C8"));
    w.key("v");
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
