/*
 * Tests reading TransientUpdate from JSON through read_debug, and its log form through
 * transient_update_debug. A unit variant may be a bare string or a one-key object holding null. A
 * struct variant may be an object keyed by field name, which skips unknown fields, or an array by
 * position. The failing cases pin the exact messages for a wrongly cased name, a missing field, a
 * wrong array length, an out-of-range u32, a struct variant given as a bare name, and two keys.
 */
#include "skiv-ipc/proto/transient_update.hpp"

#include <gtest/gtest.h>

#include "test_read.hpp"

namespace skiv::ipc {
namespace {

TEST(TransientUpdateRead, Forms) {
    // 4294967295 is the largest u32 and is accepted; 4294967296, one more, is refused with an
    // invalid-value error.
    const testing::Case cases[] = {
        {R"("RotatingKey")", "RotatingKey"},
        {R"({"RotatingKey":null})", "RotatingKey"},
        {R"("IpcError")", "IpcError"},
        {R"("LocalPolicyConfigurationsUpdated")", "LocalPolicyConfigurationsUpdated"},
        {R"({"ClientNotification":{"title":"T","msg":"M","support_url":"https://s","x":1}})",
         R"(ClientNotification { title: "T", msg: "M", support_url: "https://s" })"},
        {R"({"ClientNotification":["a \"b\"","c","d"]})",
         R"(ClientNotification { title: "a \"b\"", msg: "c", support_url: "d" })"},
        {R"({"SessionChange":{"session_id":0}})", "SessionChange { session_id: 0 }"},
        {R"({"SessionChange":[4294967295]})", "SessionChange { session_id: 4294967295 }"},
        {R"("rotating_key")",
         "error: unknown variant `rotating_key`, expected one of `IpcError`, "
         "`RegistrationInProgress`, `ConfigurationUpdated`, `MdmConfigurationUpdated`, "
         "`RotatingKey`, `ConnectionAttemptTimedOut`, `TrelkReauth`, `SettingsUpdated`, "
         "`CaptivePortalDetected`, `ClientNotification`, `LocalPolicyConfigurationsUpdated`, "
         "`SessionChange`"},
        {R"({"ClientNotification":{"title":"T","msg":"M"}})", "error: missing field `support_url`"},
        {R"({"ClientNotification":["a","b"]})",
         "error: invalid length 2, expected struct variant TransientUpdate::ClientNotification "
         "with 3 elements"},
        {R"({"ClientNotification":{"title":1,"msg":"M","support_url":"u"}})",
         "error: invalid type: integer `1`, expected a string"},
        {R"({"SessionChange":{"session_id":-1}})",
         "error: invalid value: integer `-1`, expected u32"},
        {R"({"SessionChange":{"session_id":4294967296}})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"SessionChange":[]})",
         "error: invalid length 0, expected struct variant TransientUpdate::SessionChange with 1 "
         "element"},
        {R"("SessionChange")", "error: invalid type: unit variant, expected struct variant"},
        {R"("ClientNotification")", "error: invalid type: unit variant, expected struct variant"},
        {R"({"RotatingKey":null,"IpcError":null})", "error: expected value"},
    };
    // The input is streamed after the check, so a failing case names its own JSON.
    for (const auto& c : cases)
        EXPECT_EQ(testing::read_debug<TransientUpdate>(c.json), c.expected) << c.json;
}

// Builds values directly from a Kind or the client_notification and session_change factories, so
// the log form is checked without any JSON.
TEST(TransientUpdateDebug, LogForms) {
    EXPECT_EQ(transient_update_debug(TransientUpdate::Kind::IpcError), "IpcError");
    EXPECT_EQ(transient_update_debug(TransientUpdate::Kind::TrelkReauth), "TrelkReauth");
    // The newline in the title comes out escaped as \n inside the quoted string.
    EXPECT_EQ(transient_update_debug(TransientUpdate::client_notification({"t\n", "m", "u"})),
              R"(ClientNotification { title: "t\n", msg: "m", support_url: "u" })");
    EXPECT_EQ(transient_update_debug(TransientUpdate::session_change(7)),
              "SessionChange { session_id: 7 }");
}

}  // namespace
}  // namespace skiv::ipc
