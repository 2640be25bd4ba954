// The error window's texts for failed commands.

#include <gtest/gtest.h>

#include "error_window.hpp"

namespace skiv::gui {
namespace {

using K = ipc::IpcStatus::Kind;

// Kinds that carry a payload. The checks show which payloads reach the text and which kinds use a
// fixed sentence instead.
TEST(IpcErrorText, PayloadVariants) {
    // Success gives the empty string, not a message.
    EXPECT_EQ(ipc_error_text(K::Success), "");
    // An API error with no message falls back to a fixed sentence. The empty braces leave the
    // first argument at its default.
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::api_error({}, std::nullopt)),
              "Failed to communicate with the SKIV API.");
    // When the API error carries a message, that message is the whole text. The 503 passed beside
    // it does not appear.
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::api_error({503}, "Team not found")), "Team not found");
    // The admin override wait is put into the sentence as a bare number of seconds: 30 gives
    // "Please wait for 30 seconds.". in_kind<...> picks which kind of AdminOverrideError is built.
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::admin_override_error(ipc::AdminOverrideError(
                  in_kind<ipc::AdminOverrideError::Kind::InvalidCode>, 30))),
              "Invalid code. Please wait for 30 seconds.");
    // The rate-limited kind uses its own "wait until" sentence with the same number printed as is.
    // 3600 is not turned into hours.
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::admin_override_error(ipc::AdminOverrideError(
                  in_kind<ipc::AdminOverrideError::Kind::RateLimited>, 3600))),
              "Too many incorrect attempts. Please wait until 3600 seconds.");
    // Each TargetApiError value maps to its own fixed sentence, whatever else the status holds.
    EXPECT_EQ(
        ipc_error_text(ipc::IpcStatus::target_api_error(ipc::TargetApiError::TargetApiTimeout)),
        "Timeout occurred while fetching targets from API.");
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::target_api_error(ipc::TargetApiError::TooManyTargets)),
              "Targets filtering from API result exceeded the supported limit.");
    // The payloads of these two stay out of the text.
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::failed_to_start_pcap("permission denied")),
              "Failed to start pcap");
    EXPECT_EQ(ipc_error_text(ipc::IpcStatus::failed_to_generate_override_code(7200)),
              "Failed to generate override code");
}

// Kinds without a payload: ipc_error_text takes the bare Kind, as it does for Success above, and
// each kind maps to one fixed text.
TEST(IpcErrorText, PlainVariants) {
    // One row per kind with its exact expected text, punctuation and capitals included. Kinds
    // missing from this table are not checked here.
    const std::pair<K, const char*> cases[] = {
        {K::CriticalError, "Critical error"},
        {K::MissingRegistration, "There is no valid registration"},
        {K::RegistrationMismatch, "There is no match with the current registration information"},
        {K::InProgressRegistration, "There is already a registration in progress"},
        {K::RegistrationExists, "Registration already exists"},
        {K::StringConversionError, "Error converting from String to CString"},
        {K::SkivNotConnected, "SKIV is not connected"},
        {K::StorageError, "Error saving to persistent storage"},
        {K::LimitReached, "Cannot add any more trusted networks or excluded IPs"},
        {K::NotFound, "SSID from trusted networks or excluded IP is missing"},
        {K::AlreadyExists, "Item already exists"},
        {K::InvalidGatewayId, "The gateway ID is not a valid subdomain name"},
        {K::InvalidUserData, "Invalid data entered by an user"},
        {K::InvalidAccountType, "Invalid account type"},
        {K::InvalidExcludedDomain, "Invalid excluded domain"},
        {K::InvalidJWT, "Invalid JWT provided for trelk registration"},
        {K::InvalidSsid, "The provided SSID was invalid"},
        {K::InvalidVNetId, "Invalid virtual network ID"},
        {K::NotAuthorized, "Not authorized action"},
        {K::OtherError, "Internal error"},
        {K::ApiErrorTooManyDevices, "Api error: too many devices"},
        {K::ApiErrorInvalidClaim, "Api error: invalid claim"},
        {K::InvalidMTU, "Invalid MTU"},
        {K::LocalNetworkAccessAlreadyActive, "Local Network Access already active"},
        {K::LocalNetworkRangeNotSupported, "Local network range not supported"},
        {K::SplitTunnelModeMismatch, "Command not available for current split tunnel mode"},
        {K::FailedToDetermineLocalNetwork, "Failed to determine the local network for access"},
        {K::ApiErrorInvalidRegistration, "Invalid Registration"},
        {K::FailedToSendLogFilterUpdate, "Failed to send log filter update"},
        {K::InvalidSkivConnectorToken, "Error: Failed to parse SKIV Connector token"},
        {K::FailedToSetInterfaceState, "Failed to set interface state"},
        {K::Timeout, "Error: Command timed out"},
        {K::PcapNotRunning, "No active packet capture in progress"},
        {K::NoDnsProxy, "DNS proxy is not running"},
    };
    // On a mismatch, the failure message names the kind through ipc_status_name, so the failing
    // row can be found.
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(ipc_error_text(kind), text) << ipc::ipc_status_name(kind);
}

}  // namespace
}  // namespace skiv::gui
