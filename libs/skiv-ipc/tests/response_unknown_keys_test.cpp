#include <gtest/gtest.h>

#include "skiv-ipc/proto.hpp"
#include "test_read.hpp"

namespace skiv::ipc {
namespace {

std::string decode(std::string_view frame) {
    auto r = deserialize_ipc_response_wrapper(frame);
    if (!r) return "error: " + testing::strip_position(r.error().message);
    return ipc_response_debug(r->response);
}

// A key the envelope or a record does not know is skipped whatever valid JSON it holds; only
// broken JSON there fails the frame.
TEST(ResponseUnknownKeys, SkippedWhateverTheyHold) {
    const char* values[] = {
        "1e400",
        "-1e400",
        "123456789012345678901234567890",
        "-0",
        R"("\ud800")",
        R"("\udc00\ud800")",
        R"([1e400,{"k":"\udfff"}])",
    };
    for (const char* v : values) {
        EXPECT_EQ(decode(fmt::format(R"({{"x":{},"response":{{"uint":5}}}})", v)), "Uint(5)") << v;
        EXPECT_EQ(
            decode(fmt::format(
                R"({{"response":{{"transient_update":{{"SessionChange":{{"session_id":1,"x":{}}}}}}}}})",
                v)),
            "TransientUpdate(SessionChange { session_id: 1 })")
            << v;
    }
    EXPECT_EQ(decode(R"({"x":"\q","response":{"uint":5}})"), "error: invalid escape");
    EXPECT_EQ(decode(R"({"x":01,"response":{"uint":5}})"), "error: invalid number");
    // A zero byte is no separator: the frame holds one document and nothing after a number.
    using namespace std::string_literals;
    EXPECT_EQ(decode(R"({"response":{"status":"Connected"},"x":1)"s + '\0' + "zzz}"),
              "error: invalid number");
}

TEST(ResponseUnknownKeys, UintIsAnIntegerWithoutSign) {
    EXPECT_EQ(decode(R"({"response":{"uint":-0}})"),
              "error: invalid type: floating point `-0.0`, expected u64");
    EXPECT_EQ(decode(R"({"response":{"uint":0}})"), "Uint(0)");
}

}  // namespace
}  // namespace skiv::ipc
