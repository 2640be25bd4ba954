/*
 * Maps each IpcStatus kind to its JSON tag, a debug name and a user message, reads IpcStatus and
 * its payload types from JSON, and formats them for debugging. A constexpr table indexed by the
 * kind's numeric value holds the names and fixed messages. json_names is built from that table at
 * compile time and feeds the union table that read_value uses, where most kinds are bare names and
 * five carry a payload read by their own function. ipc_status_message builds text for the kinds
 * whose table message is empty, from their payload or from the MTU bounds.
 */
#include "skiv-ipc/proto/ipc_status.hpp"

#include <array>

#include "core/debug.hpp"
#include "json/reader.hpp"
#include "skiv-primitives/json_forms.hpp"
#include "table_rows.hpp"

namespace skiv::ipc {
namespace {

// One row per status kind: json is the wire tag, name is the debug name, and message is the fixed
// user text.
struct CodeInfo {
    std::string_view json;
    std::string_view name;
    std::string_view message;  // empty where the message is built from the payload
};

// Rows are looked up by static_cast of the Kind, so their order must follow the Kind enum exactly;
// a row out of place shifts every later lookup.
constexpr std::array<CodeInfo, IpcStatus::kind_count> codes{{
    {"success", "Success", "Success"},
    {"critical_error", "CriticalError", "An unknown error occurred."},
    {"api_error", "ApiError", "Failed to communicate with the SKIV API."},
    {"admin_override", "AdminOverride", ""},
    {"target_api", "TargetApi", ""},
    {"missing_registration", "MissingRegistration",
     "Missing registration. Try running: \"skiv-cli registration new\""},
    {"registration_mismatch", "RegistrationMismatch",
     "Data returned from the SKIV API does not match local data."},
    {"in_progress_registration", "InProgressRegistration", "Registration already in progress."},
    {"registration_exists", "RegistrationExists",
     "Old registration is still around. Try running: \"skiv-cli registration delete\""},
    {"string_conversion_error", "StringConversionError", "String conversion failed."},
    {"skiv_not_connected", "SkivNotConnected", "SKIV is not connected."},
    {"storage_error", "StorageError", "Failed to save to disk."},
    {"limit_reached", "LimitReached", "Limit reached."},
    {"not_found", "NotFound", "Not found."},
    {"already_exists", "AlreadyExists", "Already exists."},
    {"invalid_gateway_id", "InvalidGatewayId", "The gateway ID is not a valid subdomain."},
    {"invalid_user_data", "InvalidUserData", "Invalid setting for this account type."},
    {"invalid_account_type", "InvalidAccountType", "Invalid account type."},
    {"invalid_excluded_domain", "InvalidExcludedDomain", "Invalid domain."},
    {"invalid_j_w_t", "InvalidJWT", "Invalid JWT provided."},
    {"invalid_ssid", "InvalidSsid", "Invalid SSID provided."},
    {"invalid_v_net_id", "InvalidVNetId", "Invalid Virtual Network ID provided."},
    {"not_authorized", "NotAuthorized", "Operation not authorized in this context."},
    {"other_error", "OtherError", "Failed to complete request."},
    {"api_error_too_many_devices", "ApiErrorTooManyDevices", "Too many devices."},
    {"api_error_invalid_claim", "ApiErrorInvalidClaim", "Invalid claim."},
    {"invalid_m_t_u", "InvalidMTU", ""},
    {"local_network_access_already_active", "LocalNetworkAccessAlreadyActive",
     "LAN access is already active."},
    {"local_network_range_not_supported", "LocalNetworkRangeNotSupported",
     "LAN network is not supported for on-demand LAN access."},
    {"split_tunnel_mode_mismatch", "SplitTunnelModeMismatch",
     "Split tunnel command does not match the current split tunnel mode."},
    {"failed_to_determine_local_network", "FailedToDetermineLocalNetwork",
     "Failed to determine the local network."},
    {"api_error_invalid_registration", "ApiErrorInvalidRegistration",
     "Org name invalid in registration config."},
    {"failed_to_send_log_filter_update", "FailedToSendLogFilterUpdate",
     "Failed to send dynamic log layer update."},
    {"invalid_skiv_connector_token", "InvalidSkivConnectorToken",
     "Failed to parse SKIV Connector token"},
    {"failed_to_set_interface_state", "FailedToSetInterfaceState",
     "Failed to set interface status."},
    {"timeout", "Timeout", "Command timed out"},
    {"failed_to_start_pcap", "FailedToStartPcap", ""},
    {"pcap_not_running", "PcapNotRunning", "No active packet capture in progress"},
    {"failed_to_generate_override_code", "FailedToGenerateOverrideCode", ""},
    {"no_dns_proxy", "NoDnsProxy", "DNS proxy is not running"},
}};
// Rejects at compile time any row whose name or json is left unset, so a missing table entry fails
// the build.
static_assert(detail::every_row_set(codes, [](const CodeInfo& c) { return c.name; }) &&
                  detail::every_row_set(codes, [](const CodeInfo& c) { return c.json; }),
              "names for every code");

// These bounds appear only in the InvalidMTU message; nothing here checks an MTU against them.
constexpr std::uint16_t mtu_min = 1280;
constexpr std::uint16_t mtu_max = 1420;

// Indexes the table by the kind's numeric value, so kind must be below kind_count.
const CodeInfo& info(IpcStatus::Kind kind) {
    return codes[static_cast<std::size_t>(kind)];
}

// Any value other than TargetApiTimeout gets the too-many-targets text.
std::string_view target_api_message(TargetApiError e) {
    return e == TargetApiError::TargetApiTimeout
               ? "Timeout while communicating with the SKIV API."
               : "Too many targets. Targets search result exceeded supported limit.";
}

// Holds only the JSON tags, in kind order, which is the shape the union table and unit_variants
// take.
constexpr auto json_names = [] {
    std::array<std::string_view, IpcStatus::kind_count> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = codes[i].json;
    return out;
}();

// Payload records as they stand in JSON.
struct AdminOverrideRecord {
    // The payload object wraps the error under the key "error".
    AdminOverrideError error;
};
struct SecondsRecord {
    // Used for a struct variant whose only field is a seconds count; the key name differs per
    // variant.
    std::uint64_t secs = 0;
};

// Reads {key: secs} and stores it in out as alternative kind, and leaves out untouched when the
// read fails. Both AdminOverrideError variants use it and differ only in the key.
template <AdminOverrideError::Kind kind>
bool read_seconds_record(json::Value v, std::string_view expecting, std::string_view key,
                         AdminOverrideError& out) {
    const json::Field<SecondsRecord> fields[] = {
        json::required<&SecondsRecord::secs>(key),
    };
    SecondsRecord r;
    if (!json::read_struct(v, expecting, r, fields)) return false;
    out.emplace<kind>(r.secs);
    return true;
}

// code is required, while message may be absent and is then left without a value.
bool read_api_error(json::Value v, IpcStatus& out) {
    static constexpr json::Field<IpcApiError> fields[] = {
        json::required<&IpcApiError::code>("code"),
        json::optional<&IpcApiError::message>("message"),
    };
    IpcApiError r;
    if (!json::read_struct(v, "struct variant IpcStatus::ApiError", r, fields)) return false;
    out.emplace<IpcStatus::Kind::ApiError>(std::move(r));
    return true;
}

bool read_admin_override(json::Value v, IpcStatus& out) {
    static constexpr json::Field<AdminOverrideRecord> fields[] = {
        json::required<&AdminOverrideRecord::error>("error"),
    };
    AdminOverrideRecord r;
    if (!json::read_struct(v, "struct variant IpcStatus::AdminOverride", r, fields)) return false;
    out.emplace<IpcStatus::Kind::AdminOverride>(r.error);
    return true;
}

bool read_target_api(json::Value v, IpcStatus& out) {
    // The payload is a bare TargetApiError name, read as a newtype variant.
    TargetApiError e{};
    if (!json::read(v, e)) return false;
    out.emplace<IpcStatus::Kind::TargetApi>(e);
    return true;
}

bool read_pcap(json::Value v, IpcStatus& out) {
    std::string text;
    // Newtype payload: the failure text as a plain JSON string.
    if (!v.read_string(text)) return false;
    out.emplace<IpcStatus::Kind::FailedToStartPcap>(std::move(text));
    return true;
}

bool read_override_code(json::Value v, IpcStatus& out) {
    std::uint32_t secs = 0;
    // Newtype payload: an unsigned 32-bit seconds count, so any non-integer fails.
    if (!v.read_integer(secs)) return false;
    out.emplace<IpcStatus::Kind::FailedToGenerateOverrideCode>(secs);
    return true;
}

constexpr std::size_t at(IpcStatus::Kind k) {
    return static_cast<std::size_t>(k);
}

// Starts from a table where every kind is a bare unit name, then replaces the entries of the five
// payload kinds with their Struct or Newtype readers. A kind left out here would accept only its
// bare name.
const primitives::forms::UnionTable status_variants = [] {
    using K = IpcStatus::Kind;
    using VK = json::VariantKind;
    auto t = primitives::forms::unit_variants<IpcStatus>(json_names);
    t[at(K::ApiError)] = {json_names[at(K::ApiError)], VK::Struct, &read_api_error};
    t[at(K::AdminOverride)] = {json_names[at(K::AdminOverride)], VK::Struct, &read_admin_override};
    t[at(K::TargetApi)] = {json_names[at(K::TargetApi)], VK::Newtype, &read_target_api};
    t[at(K::FailedToStartPcap)] = {json_names[at(K::FailedToStartPcap)], VK::Newtype, &read_pcap};
    t[at(K::FailedToGenerateOverrideCode)] = {json_names[at(K::FailedToGenerateOverrideCode)],
                                              VK::Newtype, &read_override_code};
    return t;
}();

}  // namespace

// The wire form is the bare code value, not an object.
bool read_value(json::Value v, IpcApiStatusCode& out) {
    return json::read(v, out.code);
}

bool read_value(json::Value v, AdminOverrideError& out) {
    using VK = json::VariantKind;
    // Externally tagged by variant name. Each variant is a struct with one seconds field:
    // retry_in_secs for InvalidCode and duration_secs for RateLimited.
    static constexpr json::Variant<AdminOverrideError> variants[] = {
        {"InvalidCode", VK::Struct,
         [](json::Value p, AdminOverrideError& o) {
             return read_seconds_record<AdminOverrideError::Kind::InvalidCode>(
                 p, "struct variant AdminOverrideError::InvalidCode", "retry_in_secs", o);
         }},
        {"RateLimited", VK::Struct,
         [](json::Value p, AdminOverrideError& o) {
             return read_seconds_record<AdminOverrideError::Kind::RateLimited>(
                 p, "struct variant AdminOverrideError::RateLimited", "duration_secs", o);
         }},
    };
    return json::read_tagged_union(v, out, variants);
}

bool read_value(json::Value v, TargetApiError& out) {
    static constexpr json::EnumName<TargetApiError> names[] = {
        {"TargetApiTimeout", TargetApiError::TargetApiTimeout},
        {"TooManyTargets", TargetApiError::TooManyTargets},
    };
    return json::read_unit_enum(v, out, names);
}

// Unit kinds arrive as their json tag, and payload kinds as that tag mapped to their payload, as
// status_variants sets out.
bool read_value(json::Value v, IpcStatus& out) {
    return primitives::forms::read_union(v, out, status_variants);
}

// Factories for the payload kinds; each sets the kind and its payload together, so the two cannot
// disagree.
IpcStatus IpcStatus::api_error(IpcApiStatusCode code, std::optional<std::string> message) {
    return IpcStatus(in_kind<Kind::ApiError>, IpcApiError{code, std::move(message)});
}

IpcStatus IpcStatus::admin_override_error(AdminOverrideError error) {
    return IpcStatus(in_kind<Kind::AdminOverride>, error);
}

IpcStatus IpcStatus::target_api_error(TargetApiError error) {
    return IpcStatus(in_kind<Kind::TargetApi>, error);
}

IpcStatus IpcStatus::failed_to_start_pcap(std::string text) {
    return IpcStatus(in_kind<Kind::FailedToStartPcap>, std::move(text));
}

IpcStatus IpcStatus::failed_to_generate_override_code(std::uint32_t secs) {
    return IpcStatus(in_kind<Kind::FailedToGenerateOverrideCode>, secs);
}

std::string_view ipc_status_json_name(IpcStatus::Kind kind) {
    return info(kind).json;
}
std::string_view ipc_status_name(IpcStatus::Kind kind) {
    return info(kind).name;
}

// Each kind with an empty message in codes has its own case here; every other kind falls through
// to the fixed table text.
std::string ipc_status_message(const IpcStatus& s) {
    using K = IpcStatus::Kind;
    switch (s.kind()) {
        case K::AdminOverride: {
            const auto& e = s.get<K::AdminOverride>();
            // For example, InvalidCode with 30 seconds gives "Invalid admin code. Please wait 30
            // seconds"; any other kind gets the rate-limit text.
            return e.kind() == AdminOverrideError::Kind::InvalidCode
                       ? fmt::format("Invalid admin code. Please wait {} seconds", e.seconds())
                       : fmt::format("Too many incorrect attempts. Please wait {} seconds",
                                     e.seconds());
        }
        case K::TargetApi:
            return std::string(target_api_message(s.get<K::TargetApi>()));
        case K::InvalidMTU:
            return fmt::format("The MTU value is invalid. It must be between {} and {}.", mtu_min,
                               mtu_max);
        case K::FailedToStartPcap:
            // The payload text is returned as it stands.
            return s.get<K::FailedToStartPcap>();
        case K::FailedToGenerateOverrideCode:
            // Integer division truncates: 86400 seconds gives 24 hours, and 5400 gives 1.
            return fmt::format("You can only request an override code for up to {} hours",
                               s.get<K::FailedToGenerateOverrideCode>() / 3600);
        default:
            return std::string(info(s.kind()).message);
    }
}

// Produces the same text as the IpcStatus formatter below.
std::string ipc_status_debug(const IpcStatus& s) {
    return fmt::format("{}", s);
}

bool ipc_status_eq(const IpcStatus& a, const IpcStatus& b) {
    return a == b;
}

}  // namespace skiv::ipc

using namespace skiv::ipc;

fmt::format_context::iterator fmt::formatter<IpcApiStatusCode>::format(const IpcApiStatusCode& v,
                                                                       format_context& ctx) const {
    return skiv::debug_tuple(ctx.out(), "IpcApiStatusCode", v.code);
}

fmt::format_context::iterator fmt::formatter<AdminOverrideError>::format(
    const AdminOverrideError& v, format_context& ctx) const {
    // There are only two kinds. Anything other than InvalidCode prints as RateLimited with a
    // duration_secs field, matching the JSON keys.
    const bool invalid = v.kind() == AdminOverrideError::Kind::InvalidCode;
    return skiv::debug_struct(ctx.out(), invalid ? "InvalidCode" : "RateLimited")
        .field(invalid ? "retry_in_secs" : "duration_secs", v.seconds())
        .finish();
}

fmt::format_context::iterator fmt::formatter<TargetApiError>::format(TargetApiError v,
                                                                     format_context& ctx) const {
    return fmt::format_to(
        ctx.out(), "{}",
        v == TargetApiError::TargetApiTimeout ? "TargetApiTimeout" : "TooManyTargets");
}

// Payload kinds print as struct or tuple forms under their debug name, and unit kinds print the
// name alone.
fmt::format_context::iterator fmt::formatter<IpcStatus>::format(const IpcStatus& s,
                                                                format_context& ctx) const {
    using K = IpcStatus::Kind;
    const auto name = ipc_status_name(s.kind());
    switch (s.kind()) {
        case K::ApiError: {
            const auto& e = s.get<K::ApiError>();
            return skiv::debug_struct(ctx.out(), name)
                .field("code", e.code)
                .field("message", e.message)
                .finish();
        }
        case K::AdminOverride:
            return skiv::debug_struct(ctx.out(), name)
                .field("error", s.get<K::AdminOverride>())
                .finish();
        case K::TargetApi:
            return skiv::debug_tuple(ctx.out(), name, s.get<K::TargetApi>());
        case K::FailedToStartPcap:
            return skiv::debug_tuple(ctx.out(), name, s.get<K::FailedToStartPcap>());
        case K::FailedToGenerateOverrideCode:
            return skiv::debug_tuple(ctx.out(), name, s.get<K::FailedToGenerateOverrideCode>());
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}
