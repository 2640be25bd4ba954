// The C record of a registration: each account kind's own fields, zeros for the fields it lacks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json/reader.hpp"
#include "skiv-ipc/client.hpp"

namespace skiv::ipc {
namespace {

// In this UUID every byte is zero except 0x40 at index 6, 0x80 at index 8 and 1 at index 15, which
// is what the id test compares.
constexpr const char* registration_uuid = "00000000-0000-4000-8000-000000000001";

// Builds a registration whose device id ends in 2 and whose account id ends in 3, splicing in the
// id form and the account fields; doubled braces are literal braces in fmt. A parse failure is
// recorded without stopping the test, and a default registration is returned instead.
RegistrationInfo registration(std::string_view id, std::string_view account) {
    const auto text = fmt::format(
        R"({{"id":{},"device_id":"00000000-0000-4000-8000-000000000002","public_key":[],)"
        R"("managed":true,"account":{{"id":"00000000-0000-4000-8000-000000000003",{}}}}})",
        id, account);
    auto r = json::read_document<RegistrationInfo>(text);
    EXPECT_TRUE(r) << r.error().message;
    return r ? std::move(*r) : RegistrationInfo{};
}

TEST(AccountFfi, EachKindFillsItsOwnFields) {
    struct Expected {
        const char* account;
        int type, role, account_managed;
        std::uint64_t premium_data, quota;
        const char* organization;
    };
    // Each row pairs account fields with the expected numbers: types free, limited, unlimited and
    // team as 0 to 3, role child as 1, and managed api as 1.
    const Expected cases[] = {
        {R"("account_type":"free")", 0, 0, 0, 0, 0, ""},
        {R"("account_type":"limited","role":"child","premium_data":5,"quota":9)", 1, 1, 0, 5, 9,
         ""},
        {R"("account_type":"unlimited","role":"child")", 2, 1, 0, 0, 0, ""},
        {R"("account_type":"team","managed":"api","organization":"Acme")", 3, 0, 1, 0, 0, "Acme"},
    };
    for (const auto& c : cases) {
        const auto info = registration(fmt::format("\"{}\"", registration_uuid), c.account);
        const AccountFfi a = account_ffi(info);
        EXPECT_EQ(a.account_type, c.type) << c.account;
        EXPECT_EQ(a.role, c.role) << c.account;
        EXPECT_EQ(a.account_managed, c.account_managed) << c.account;
        EXPECT_EQ(a.premium_data, c.premium_data) << c.account;
        EXPECT_EQ(a.quota, c.quota) << c.account;
        EXPECT_STREQ(a.organization, c.organization) << c.account;
        EXPECT_EQ(a.managed, 1) << c.account;
        // The last byte of each UUID is checked against the digit its text ends with.
        EXPECT_EQ(a.account_id[15], 3) << c.account;
        EXPECT_EQ(a.device_id[15], 2) << c.account;
    }
}

TEST(AccountFfi, BothRegistrationIdFormsGiveTheirUuid) {
    // The id appears once as a plain string and once as a two-element array ending in null; both
    // forms must give the same 16 bytes.
    for (const auto& id : {fmt::format("\"{}\"", registration_uuid),
                           fmt::format("[\"{}\",null]", registration_uuid)}) {
        const AccountFfi a = account_ffi(registration(id, R"("account_type":"free")"));
        const std::uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
        EXPECT_EQ(std::memcmp(a.id, expected, 16), 0) << id;
    }
}

}  // namespace
}  // namespace skiv::ipc
