/*
 * Checks that values passed through kv are shown in their debug forms (quoted text, None and Some,
 * bracketed lists), that trace lines are dropped while debug ones are kept, and how debug_str
 * quotes and escapes text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "log_files/capture.hpp"

using skiv::log::kv;

TEST(LogFacade, FieldsUseTheirDebugForms) {
    skiv::log::CaptureSink sink;
    std::optional<int> none;
    std::vector<std::string> names{"a", "b\"c"};
    skiv::log::info("skiv_net::ipc", "Connected to ipc socket",
                    kv("name", std::string_view("skiv_service")), kv("len", 5), kv("opt", none),
                    kv("some", std::optional<bool>(true)), kv("list", names));
    skiv::log::trace("t", "dropped");
    skiv::log::debug("t", "kept");
    ASSERT_EQ(
        sink.lines(),
        (std::vector<std::string>{
            R"(INFO skiv_net::ipc: Connected to ipc socket name="skiv_service" len=5 opt=None some=Some(true) list=["a", "b\"c"])",
            "DEBUG t: kept"}));
}

TEST(DebugForms, TextIsQuotedAndEscaped) {
    EXPECT_EQ(skiv::debug_str("a\n\t\\\x01\x7f"), R"("a\n\t\\\u{1}\u{7f}")");
    // An invalid byte becomes the three-byte replacement sequence, and the text after it is kept
    // as it is.
    EXPECT_EQ(skiv::debug_str("\xff"
                              "ok"),
              "\"\xEF\xBF\xBDok\"");
    EXPECT_EQ(skiv::debug_str("é"), "\"é\"");
}
