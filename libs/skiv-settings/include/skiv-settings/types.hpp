/*
 * Most types here come with a deserialize_* function that reads the value at the reader's
 * position. An inline read_value overload forwards to that function, so the generic json reader
 * finds it for optional and list members by argument-dependent lookup. Some enums and records also
 * get write_value for request payloads. Two macros stamp the fmt specializations: enums print
 * their log_name through an inherited string_view formatter, while records only declare format
 * here and get their bodies in debug.cpp. The tagged types list one payload per enumerator in
 * enumerator order, and a static_assert checks the count.
 */
#pragma once
// The small types of the settings record: enumerations, MASQUE and registration settings, the MDM
// configuration selector, organization, secrets and connector tokens; and the network and time
// records: split tunnel rules, anycast addresses, fallback domains, LAN access, emergency
// disconnect, future times and poll intervals. Each has a reader and a debug (log) form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/kind_union.hpp"
#include "json/net_types.hpp"
#include "json/reader.hpp"
#include "json/time_types.hpp"
#include "json/writer.hpp"

namespace skiv::settings {

// One-byte enumerations whose first enumerator is the zero value. The records below name their
// defaults explicitly, and these are often a later enumerator.
enum class TulmoMode : std::uint8_t { Off, Malware, Full };
// Masque is 0 and Wireguard is 1; the default in GlobalConfiguration is Wireguard.
enum class TunnelProtocol : std::uint8_t { Masque, Wireguard };
enum class ComplianceEnvironment : std::uint8_t { FedrampHigh, Normal };
enum class MasqueHttpVersion : std::uint8_t { H2Only, H3Only, H3WithH2Fallback };
enum class FirewallScope : std::uint8_t { DefaultRouteInterfaces, AllInterfaces };
enum class RegistrationKind : std::uint8_t { PreLogin, Default };

// Log names ("Malware", "AllInterfaces", ...).
std::string_view log_name(TulmoMode v);
std::string_view log_name(TunnelProtocol v);
std::string_view log_name(ComplianceEnvironment v);
std::string_view log_name(MasqueHttpVersion v);
std::string_view log_name(FirewallScope v);
std::string_view log_name(RegistrationKind v);

// The defaulted == compares the single member. A default-constructed value holds H3WithH2Fallback,
// the last enumerator.
struct MasqueProtocolSettings {
    MasqueHttpVersion http_version =
        MasqueHttpVersion::H3WithH2Fallback;  // key masque_http_version
    bool operator==(const MasqueProtocolSettings&) const = default;
};

// Defaults to System scope and RegistrationKind::Default, the second enumerator. Scope has no name
// formatter of its own, so debug.cpp prints it as the tuple name, with kind printed inside.
struct RegistrationScope {
    enum class Scope : std::uint8_t { System, User };
    Scope scope = Scope::System;
    RegistrationKind kind = RegistrationKind::Default;
    bool operator==(const RegistrationScope&) const = default;
};

struct PreLoginOptions {
    std::optional<json::Duration> post_login_delay;  // whole seconds
    bool operator==(const PreLoginOptions&) const = default;
};

// The MDM configuration selector: the single configuration, the pre-login one with its options,
// or one chosen by name.
enum class ConfigKind : std::uint8_t { Single, PreLogin, Named };
// The payloads follow ConfigKind: Single carries nothing, PreLogin carries its options, and Named
// carries the configuration's name as a std::string.
struct Config : KindUnion<ConfigKind, std::monostate, PreLoginOptions, std::string> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::Named) + 1);
};

struct Organization {
    std::string name;  // ASCII lower case
    bool operator==(const Organization&) const = default;
};
Organization organization_from_string(std::string_view s);

// A text that never reaches a log: its debug form is always REDACTED.
class SecretString {
  public:
    SecretString() = default;
    // Marked explicit, so a std::string never becomes a secret without a visible constructor call;
    // the default constructor leaves the text empty.
    explicit SecretString(std::string s) : text_(std::move(s)) {}
    // The only way to read the text. The reference stays valid as long as this object is alive and
    // unchanged.
    const std::string& expose() const { return text_; }
    // Compares the texts themselves, not their redacted forms.
    bool operator==(const SecretString&) const = default;

  private:
    std::string text_;
};

// In debug output the two ids print as text, while tunnel_secret prints through the SecretString
// formatter.
struct SkivConnectorToken {
    std::string account_tag;     // "a"
    std::string tunnel_id;       // "t"
    SecretString tunnel_secret;  // "s"
    bool operator==(const SkivConnectorToken&) const = default;
};

// A connector token as given (V0), or with its parsed form beside it (V1).
enum class ConnectorTokenVersion : std::uint8_t { V1, V0 };
// V1 carries the parsed SkivConnectorToken and V0 carries nothing. V1 is enumerator 0, so the
// default constructor names V0 explicitly, and a default value needs no token to exist.
struct ConnectorTokenForm : KindUnion<ConnectorTokenVersion, SkivConnectorToken, std::monostate> {
    using KindUnion::KindUnion;
    // V0 is the last enumerator, so the count check uses it rather than V1.
    static_assert(kind_count == static_cast<std::size_t>(Kind::V0) + 1);
    ConnectorTokenForm() : KindUnion(Kind::V0) {}
};

// token keeps the text as given in both versions. version adds the parsed fields only for V1, and
// == compares both parts.
struct SkivConnectorTokenParam {
    using Version = ConnectorTokenVersion;
    SecretString token;
    ConnectorTokenForm version;  // V1 holds the parsed token
    bool operator==(const SkivConnectorTokenParam&) const = default;
};

// --- network and time records ---

struct FutureSystemTime {
    // An empty optional means no time is held; the debug form prints the optional as it is.
    std::optional<json::SystemTime> time;
    bool operator==(const FutureSystemTime&) const = default;
};

// Printed in seconds through duration_secs_debug.
struct PollInterval {
    json::Duration interval;
    bool operator==(const PollInterval&) const = default;
};

// IpRule and HostRule both print as unnamed tuples of the target and its optional note.
struct IpRule {
    json::IpNetwork network;
    std::optional<std::string> note;
    bool operator==(const IpRule&) const = default;
};
struct HostRule {
    std::string host;
    std::optional<std::string> note;
    bool operator==(const HostRule&) const = default;
};

// mode defaults to Exclude. The debug form uses the mode as the struct's name, followed by ips and
// hosts.
struct SplitConfig {
    enum class Mode : std::uint8_t { Exclude, Include };
    Mode mode = Mode::Exclude;
    std::vector<IpRule> ips;
    std::vector<HostRule> hosts;
    bool operator==(const SplitConfig&) const = default;
};

struct AnycastSplitIps {
    std::vector<json::IpAddr> always_exclude;
    std::vector<json::IpAddr> always_include;
    bool operator==(const AnycastSplitIps&) const = default;
};

// An empty optional dns_server and an empty list are different values, and == tells them apart.
struct FallbackDomain {
    std::string suffix;
    std::optional<std::string> description;
    std::optional<std::vector<json::IpAddr>> dns_server;
    bool operator==(const FallbackDomain&) const = default;
};

// minutes has no default and subnet_size defaults to 24. The debug form wraps them as
// LanAllowMinutes(n) and SubnetSize(24).
struct LanAllowSettings {
    std::optional<std::uint64_t> minutes;  // lan_allow_minutes
    std::uint32_t subnet_size = 24;        // lan_allow_subnet_size
    bool operator==(const LanAllowSettings&) const = default;
};

// disconnect defaults to false, and timestamp and poll_interval take the defaults of their types.
// In the debug form poll_interval prints in seconds.
struct EmergencyDisconnect {
    bool disconnect = false;
    json::DateTime timestamp;
    PollInterval poll_interval;
    bool operator==(const EmergencyDisconnect&) const = default;
};

// --- readers (each reads the value at the reader's position) ---

bool deserialize_tulmo_mode(json::Value v, TulmoMode& out);
bool deserialize_tunnel_protocol(json::Value v, TunnelProtocol& out);
bool deserialize_compliance_environment(json::Value v, ComplianceEnvironment& out);
bool deserialize_masque_http_version(json::Value v, MasqueHttpVersion& out);
bool deserialize_firewall_scope(json::Value v, FirewallScope& out);
bool deserialize_registration_kind(json::Value v, RegistrationKind& out);
bool deserialize_masque_protocol_settings(json::Value v, MasqueProtocolSettings& out);
bool deserialize_registration_scope(json::Value v, RegistrationScope& out);
bool deserialize_mdm_config(json::Value v, Config& out);
bool deserialize_organization(json::Value v, Organization& out);
bool deserialize_secret_string(json::Value v, SecretString& out);
bool deserialize_connector_token(json::Value v, SkivConnectorToken& out);
// Reads into the optional itself. No read_value overload forwards to it, so callers use this name
// directly.
bool deserialize_optional_connector_token_param(json::Value v,
                                                std::optional<SkivConnectorTokenParam>& out);
bool deserialize_future_system_time(json::Value v, FutureSystemTime& out);
bool deserialize_poll_interval(json::Value v, PollInterval& out);
bool deserialize_split_config(json::Value v, SplitConfig& out);
bool deserialize_anycast_split_ips(json::Value v, AnycastSplitIps& out);
// Like the list and optional readers below it, this has no read_value overload and must be called
// by name.
bool deserialize_keyed_ip_addr(json::Value v, json::IpAddr& out);
bool deserialize_fallback_domain(json::Value v, FallbackDomain& out);
bool deserialize_fallback_domain_list(json::Value v, std::vector<FallbackDomain>& out);
bool deserialize_emergency_disconnect(json::Value v, EmergencyDisconnect& out);
bool deserialize_optional_emergency_disconnect(json::Value v,
                                               std::optional<EmergencyDisconnect>& out);

// So that json::read finds them for optional and list members.
inline bool read_value(json::Value v, TulmoMode& o) {
    return deserialize_tulmo_mode(v, o);
}
inline bool read_value(json::Value v, TunnelProtocol& o) {
    return deserialize_tunnel_protocol(v, o);
}
inline bool read_value(json::Value v, ComplianceEnvironment& o) {
    return deserialize_compliance_environment(v, o);
}
inline bool read_value(json::Value v, MasqueHttpVersion& o) {
    return deserialize_masque_http_version(v, o);
}
inline bool read_value(json::Value v, FirewallScope& o) {
    return deserialize_firewall_scope(v, o);
}
inline bool read_value(json::Value v, RegistrationKind& o) {
    return deserialize_registration_kind(v, o);
}
inline bool read_value(json::Value v, MasqueProtocolSettings& o) {
    return deserialize_masque_protocol_settings(v, o);
}
inline bool read_value(json::Value v, RegistrationScope& o) {
    return deserialize_registration_scope(v, o);
}
inline bool read_value(json::Value v, Config& o) {
    return deserialize_mdm_config(v, o);
}
inline bool read_value(json::Value v, Organization& o) {
    return deserialize_organization(v, o);
}
inline bool read_value(json::Value v, SecretString& o) {
    return deserialize_secret_string(v, o);
}
inline bool read_value(json::Value v, SkivConnectorToken& o) {
    return deserialize_connector_token(v, o);
}
inline bool read_value(json::Value v, FutureSystemTime& o) {
    return deserialize_future_system_time(v, o);
}
inline bool read_value(json::Value v, PollInterval& o) {
    return deserialize_poll_interval(v, o);
}
inline bool read_value(json::Value v, SplitConfig& o) {
    return deserialize_split_config(v, o);
}
inline bool read_value(json::Value v, AnycastSplitIps& o) {
    return deserialize_anycast_split_ips(v, o);
}
inline bool read_value(json::Value v, FallbackDomain& o) {
    return deserialize_fallback_domain(v, o);
}
inline bool read_value(json::Value v, EmergencyDisconnect& o) {
    return deserialize_emergency_disconnect(v, o);
}

// --- writers (request payloads) ---

void write_value(json::Writer& w, TulmoMode v);              // "Off" / "Malware" / "Full"
void write_value(json::Writer& w, TunnelProtocol v);         // "masque" / "wireguard"
void write_value(json::Writer& w, ComplianceEnvironment v);  // "fedramp_high" / "normal"
void write_value(json::Writer& w, MasqueHttpVersion v);
void write_value(json::Writer& w, const MasqueProtocolSettings& v);  // {"masque_http_version":..}
void write_value(json::Writer& w, const Config& v);

// Debug texts that are not plain names.
std::string duration_secs_debug(const json::Duration& d);

}  // namespace skiv::settings

// Gives an enum T a formatter that inherits string_view's spec parsing and prints log_name(v). T
// is taken by value, which suits one-byte enums.
#define SKIV_SETTINGS_NAME_FORMATTER(T)                                                        \
    template <>                                                                                \
    struct fmt::formatter<T> : fmt::formatter<std::string_view> {                              \
        template <class Ctx>                                                                   \
        auto format(T v, Ctx& ctx) const {                                                     \
            return fmt::formatter<std::string_view>::format(skiv::settings::log_name(v), ctx); \
        }                                                                                      \
    };
// Only these six enums get log-name formatters here. The macro is undefined right after, so it
// stays local to this header.
SKIV_SETTINGS_NAME_FORMATTER(skiv::settings::TulmoMode)
SKIV_SETTINGS_NAME_FORMATTER(skiv::settings::TunnelProtocol)
SKIV_SETTINGS_NAME_FORMATTER(skiv::settings::ComplianceEnvironment)
SKIV_SETTINGS_NAME_FORMATTER(skiv::settings::MasqueHttpVersion)
SKIV_SETTINGS_NAME_FORMATTER(skiv::settings::FirewallScope)
SKIV_SETTINGS_NAME_FORMATTER(skiv::settings::RegistrationKind)
#undef SKIV_SETTINGS_NAME_FORMATTER

// Formatters of the records: declared here, written in debug.cpp.
#define SKIV_SETTINGS_DEBUG_FORMATTER(T)                                                  \
    template <>                                                                           \
    struct fmt::formatter<T> {                                                            \
        constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }           \
        fmt::format_context::iterator format(const T& v, fmt::format_context& ctx) const; \
    };
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::MasqueProtocolSettings)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::RegistrationScope)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::PreLoginOptions)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::Config)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::Organization)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::SecretString)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::SkivConnectorToken)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::SkivConnectorTokenParam)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::FutureSystemTime)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::PollInterval)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::IpRule)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::HostRule)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::SplitConfig)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::AnycastSplitIps)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::FallbackDomain)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::LanAllowSettings)
SKIV_SETTINGS_DEBUG_FORMATTER(skiv::settings::EmergencyDisconnect)
