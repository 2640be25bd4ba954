/*
 * Checks the IpcStatus type from four angles. `ipc_status_message` gives the user-facing text.
 * `ipc_status_debug` gives a Rust-style debug form. `ipc_status_eq` gives equality, and
 * `testing::read_debug` shows what JSON decoding yields. The fixed kinds are compared against
 * tables of messages. The payload kinds also check that their data shows up in the message, in the
 * debug form and in equality. The reading tests send each JSON shape through `read_debug` and
 * compare the printed result, or an "error: ..." text, so accepted and rejected inputs share one
 * table form.
 */
#include "skiv-ipc/proto/ipc_status.hpp"

#include <gtest/gtest.h>

#include "test_read.hpp"

namespace skiv::ipc {
namespace {

using K = IpcStatus::Kind;

// Lists every payload-free kind with its exact message. Editing any wording in
// `ipc_status_message` must be mirrored here.
TEST(IpcStatusMessage, EveryFixedCode) {
    const std::pair<K, const char*> table[] = {
        {K::Success, "Success"},
        {K::CriticalError, "An unknown error occurred."},
        {K::MissingRegistration,
         "Missing registration. Try running: \"skiv-cli registration new\""},
        {K::RegistrationMismatch, "Data returned from the SKIV API does not match local data."},
        {K::InProgressRegistration, "Registration already in progress."},
        {K::RegistrationExists,
         "Old registration is still around. Try running: \"skiv-cli registration delete\""},
        {K::StringConversionError, "String conversion failed."},
        {K::SkivNotConnected, "SKIV is not connected."},
        {K::StorageError, "Failed to save to disk."},
        {K::LimitReached, "Limit reached."},
        {K::NotFound, "Not found."},
        {K::AlreadyExists, "Already exists."},
        {K::InvalidGatewayId, "The gateway ID is not a valid subdomain."},
        {K::InvalidUserData, "Invalid setting for this account type."},
        {K::InvalidAccountType, "Invalid account type."},
        {K::InvalidExcludedDomain, "Invalid domain."},
        {K::InvalidJWT, "Invalid JWT provided."},
        {K::InvalidSsid, "Invalid SSID provided."},
        {K::InvalidVNetId, "Invalid Virtual Network ID provided."},
        {K::NotAuthorized, "Operation not authorized in this context."},
        {K::OtherError, "Failed to complete request."},
        {K::ApiErrorTooManyDevices, "Too many devices."},
        {K::ApiErrorInvalidClaim, "Invalid claim."},
        {K::InvalidMTU, "The MTU value is invalid. It must be between 1280 and 1420."},
        {K::LocalNetworkAccessAlreadyActive, "LAN access is already active."},
        {K::LocalNetworkRangeNotSupported,
         "LAN network is not supported for on-demand LAN access."},
        {K::SplitTunnelModeMismatch,
         "Split tunnel command does not match the current split tunnel mode."},
        {K::FailedToDetermineLocalNetwork, "Failed to determine the local network."},
        {K::ApiErrorInvalidRegistration, "Org name invalid in registration config."},
        {K::FailedToSendLogFilterUpdate, "Failed to send dynamic log layer update."},
        {K::InvalidSkivConnectorToken, "Failed to parse SKIV Connector token"},
        {K::FailedToSetInterfaceState, "Failed to set interface status."},
        {K::Timeout, "Command timed out"},
        {K::PcapNotRunning, "No active packet capture in progress"},
        {K::NoDnsProxy, "DNS proxy is not running"},
    };
    for (const auto& [kind, message] : table) {
        // On a mismatch the kind's name is printed so the failing row is identifiable.
        EXPECT_EQ(ipc_status_message(kind), message) << ipc_status_name(kind);
        // For kinds without payload, the debug form is just the kind's name.
        EXPECT_EQ(ipc_status_debug(kind), ipc_status_name(kind));
    }
}

// Payload kinds vary in how much data reaches the message. `api_error` ignores both its code and
// its text. Admin override errors embed their seconds. A pcap failure's message is its payload
// string unchanged, so an empty payload gives an empty message.
TEST(IpcStatusMessage, CodesWithPayload) {
    EXPECT_EQ(ipc_status_message(IpcStatus::api_error({404}, "nope")),
              "Failed to communicate with the SKIV API.");
    EXPECT_EQ(ipc_status_message(IpcStatus::admin_override_error(
                  AdminOverrideError(in_kind<AdminOverrideError::Kind::RateLimited>, 120))),
              "Too many incorrect attempts. Please wait 120 seconds");
    EXPECT_EQ(ipc_status_message(IpcStatus::admin_override_error(
                  AdminOverrideError(in_kind<AdminOverrideError::Kind::InvalidCode>, 30))),
              "Invalid admin code. Please wait 30 seconds");
    EXPECT_EQ(ipc_status_message(IpcStatus::target_api_error(TargetApiError::TargetApiTimeout)),
              "Timeout while communicating with the SKIV API.");
    EXPECT_EQ(ipc_status_message(IpcStatus::target_api_error(TargetApiError::TooManyTargets)),
              "Too many targets. Targets search result exceeded supported limit.");
    EXPECT_EQ(ipc_status_message(IpcStatus::failed_to_start_pcap("")), "");
    EXPECT_EQ(ipc_status_message(IpcStatus::failed_to_start_pcap("no eth9")), "no eth9");
}

// The hours are whole seconds divided by 3600, truncated. 3599 gives 0, 7199 gives 1 and 86400
// gives 24. The u32 maximum 4294967295 gives 1193046, since 3600*1193046 = 4294965600 leaves 1695.
TEST(IpcStatusMessage, OverrideHoursDropTheRemainder) {
    const std::pair<std::uint32_t, const char*> table[] = {
        {0, "0"}, {3599, "0"}, {3600, "1"}, {7199, "1"}, {86400, "24"}, {4294967295u, "1193046"}};
    for (const auto& [secs, hours] : table) {
        EXPECT_EQ(
            ipc_status_message(IpcStatus::failed_to_generate_override_code(secs)),
            std::string("You can only request an override code for up to ") + hours + " hours")
            << secs;
    }
}

// The debug forms quote and escape strings, so an embedded quote or newline appears as \" or \n.
TEST(IpcStatusDebug, PayloadForms) {
    EXPECT_EQ(
        ipc_status_debug(IpcStatus::api_error({500}, "bad \"gateway\"")),
        R"(ApiError { code: IpcApiStatusCode(Some(500)), message: Some("bad \"gateway\"") })");
    // An absent code and an absent message both print as None.
    EXPECT_EQ(ipc_status_debug(IpcStatus::api_error({}, std::nullopt)),
              "ApiError { code: IpcApiStatusCode(None), message: None }");
    EXPECT_EQ(ipc_status_debug(IpcStatus::admin_override_error(
                  AdminOverrideError(in_kind<AdminOverrideError::Kind::InvalidCode>, 7))),
              "AdminOverride { error: InvalidCode { retry_in_secs: 7 } }");
    EXPECT_EQ(ipc_status_debug(IpcStatus::admin_override_error(
                  AdminOverrideError(in_kind<AdminOverrideError::Kind::RateLimited>, 60))),
              "AdminOverride { error: RateLimited { duration_secs: 60 } }");
    EXPECT_EQ(ipc_status_debug(IpcStatus::target_api_error(TargetApiError::TooManyTargets)),
              "TargetApi(TooManyTargets)");
    EXPECT_EQ(ipc_status_debug(IpcStatus::failed_to_start_pcap("a\nb")),
              R"(FailedToStartPcap("a\nb"))");
    EXPECT_EQ(ipc_status_debug(IpcStatus::failed_to_generate_override_code(7200)),
              "FailedToGenerateOverrideCode(7200)");
}

// Equality requires the same kind and the same payload. Every field of a payload takes part.
TEST(IpcStatusEq, SameCodeAndPayload) {
    EXPECT_TRUE(ipc_status_eq(K::RegistrationExists, K::RegistrationExists));
    EXPECT_FALSE(ipc_status_eq(K::RegistrationExists, K::Success));
    EXPECT_TRUE(ipc_status_eq(IpcStatus::api_error({1}, "m"), IpcStatus::api_error({1}, "m")));
    // A present message differs from an absent one even when the codes match.
    EXPECT_FALSE(
        ipc_status_eq(IpcStatus::api_error({1}, "m"), IpcStatus::api_error({1}, std::nullopt)));
    // A code of 1 and no code are unequal, even with both messages absent.
    EXPECT_FALSE(ipc_status_eq(IpcStatus::api_error({1}, {}), IpcStatus::api_error({}, {})));
    // The same seconds under different admin error kinds still compare unequal.
    EXPECT_FALSE(ipc_status_eq(IpcStatus::admin_override_error(AdminOverrideError(
                                   in_kind<AdminOverrideError::Kind::InvalidCode>, 5)),
                               IpcStatus::admin_override_error(AdminOverrideError(
                                   in_kind<AdminOverrideError::Kind::RateLimited>, 5))));
    EXPECT_FALSE(ipc_status_eq(IpcStatus::target_api_error(TargetApiError::TooManyTargets),
                               IpcStatus::target_api_error(TargetApiError::TargetApiTimeout)));
    EXPECT_FALSE(
        ipc_status_eq(IpcStatus::failed_to_start_pcap("a"), IpcStatus::failed_to_start_pcap("b")));
    // Override-code statuses compare by their seconds value, so 9 equals 9 but not 10.
    EXPECT_TRUE(ipc_status_eq(IpcStatus::failed_to_generate_override_code(9),
                              IpcStatus::failed_to_generate_override_code(9)));
    EXPECT_FALSE(ipc_status_eq(IpcStatus::failed_to_generate_override_code(9),
                               IpcStatus::failed_to_generate_override_code(10)));
}

// A unit kind is accepted as a bare snake_case string or as a one-key map with null. Capital
// letters split into words, so InvalidMTU reads as "invalid_m_t_u". The Rust-style "Success" is
// rejected with the full list of accepted names. Payload kinds given as bare strings are rejected.
// A map with two keys is rejected.
TEST(IpcStatusRead, UnionRules) {
    const testing::Case cases[] = {
        {R"("success")", "Success"},
        {R"({"success":null})", "Success"},
        {R"("invalid_m_t_u")", "InvalidMTU"},
        {R"("no_dns_proxy")", "NoDnsProxy"},
        {R"({"success":{}})", "error: invalid type: map, expected unit variant"},
        {R"("Success")",
         "error: unknown variant `Success`, expected one of `success`, `critical_error`, "
         "`api_error`, `admin_override`, `target_api`, `missing_registration`, "
         "`registration_mismatch`, `in_progress_registration`, `registration_exists`, "
         "`string_conversion_error`, `skiv_not_connected`, `storage_error`, `limit_reached`, "
         "`not_found`, `already_exists`, `invalid_gateway_id`, `invalid_user_data`, "
         "`invalid_account_type`, `invalid_excluded_domain`, `invalid_j_w_t`, `invalid_ssid`, "
         "`invalid_v_net_id`, `not_authorized`, `other_error`, `api_error_too_many_devices`, "
         "`api_error_invalid_claim`, `invalid_m_t_u`, `local_network_access_already_active`, "
         "`local_network_range_not_supported`, `split_tunnel_mode_mismatch`, "
         "`failed_to_determine_local_network`, `api_error_invalid_registration`, "
         "`failed_to_send_log_filter_update`, `invalid_skiv_connector_token`, "
         "`failed_to_set_interface_state`, `timeout`, `failed_to_start_pcap`, `pcap_not_running`, "
         "`failed_to_generate_override_code`, `no_dns_proxy`"},
        {R"("target_api")", "error: invalid type: unit variant, expected newtype variant"},
        {R"("api_error")", "error: invalid type: unit variant, expected struct variant"},
        {R"("admin_override")", "error: invalid type: unit variant, expected struct variant"},
        {R"({"success":null,"timeout":null})", "error: expected value"},
    };
    // Each row's JSON is printed on failure so the broken input is visible.
    for (const auto& c : cases)
        EXPECT_EQ(testing::read_debug<IpcStatus>(c.json), c.expected) << c.json;
}

// Struct payloads are accepted either as maps or as positional arrays, e.g. [500,null] for code
// and message. A missing `message` becomes None, but a missing or repeated `code` is an error.
// Numbers are range-checked: 65536 overflows the u16 code, 4294967296 and -1 fall outside u32.
// Unknown inner variant names list the accepted ones.
TEST(IpcStatusRead, Payloads) {
    const testing::Case cases[] = {
        {R"({"api_error":{"code":404}})",
         "ApiError { code: IpcApiStatusCode(Some(404)), message: None }"},
        {R"({"api_error":{"code":null,"message":"m"}})",
         R"(ApiError { code: IpcApiStatusCode(None), message: Some("m") })"},
        {R"({"api_error":{"message":"m","extra":[1]}})", "error: missing field `code`"},
        {R"({"api_error":{"code":1,"code":2}})", "error: duplicate field `code`"},
        {R"({"api_error":[500,null]})",
         "ApiError { code: IpcApiStatusCode(Some(500)), message: None }"},
        {R"({"api_error":[500]})",
         "error: invalid length 1, expected struct variant IpcStatus::ApiError with 2 elements"},
        {R"({"api_error":{"code":65536}})", "error: invalid value: integer `65536`, expected u16"},
        {R"({"admin_override":{"error":{"RateLimited":{"duration_secs":120}}}})",
         "AdminOverride { error: RateLimited { duration_secs: 120 } }"},
        {R"({"admin_override":[{"InvalidCode":[3]}]})",
         "AdminOverride { error: InvalidCode { retry_in_secs: 3 } }"},
        {R"({"admin_override":[]})",
         "error: invalid length 0, expected struct variant IpcStatus::AdminOverride with 1 "
         "element"},
        {R"({"admin_override":{"error":{"InvalidCode":[]}}})",
         "error: invalid length 0, expected struct variant AdminOverrideError::InvalidCode with 1 "
         "element"},
        {R"({"admin_override":{"error":"RateLimited"}})",
         "error: invalid type: unit variant, expected struct variant"},
        {R"({"admin_override":{"error":{"Locked":{}}}})",
         "error: unknown variant `Locked`, expected `InvalidCode` or `RateLimited`"},
        {R"({"target_api":"TooManyTargets"})", "TargetApi(TooManyTargets)"},
        {R"({"target_api":{"TargetApiTimeout":null}})", "TargetApi(TargetApiTimeout)"},
        {R"({"target_api":"Timeout"})",
         "error: unknown variant `Timeout`, expected `TargetApiTimeout` or `TooManyTargets`"},
        {R"({"failed_to_start_pcap":""})", R"(FailedToStartPcap(""))"},
        {R"({"failed_to_start_pcap":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"failed_to_generate_override_code":4294967295})",
         "FailedToGenerateOverrideCode(4294967295)"},
        {R"({"failed_to_generate_override_code":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"failed_to_generate_override_code":-1})",
         "error: invalid value: integer `-1`, expected u32"},
    };
    // Uses the same comparison as the union rules, so a successful decode and a rejection are
    // checked alike.
    for (const auto& c : cases)
        EXPECT_EQ(testing::read_debug<IpcStatus>(c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace skiv::ipc
