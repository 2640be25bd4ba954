#pragma once
// Requests to the daemon: the envelope, every request variant of the protocol, their payload
// records, and the writer of the compact JSON document.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/kind_union.hpp"
#include "json/net_types.hpp"
#include "json/time_types.hpp"
#include "json/uuid.hpp"
#include "skiv-ipc/proto/settings.hpp"
#include "skiv-ipc/proto/targets.hpp"

namespace skiv::ipc {

using Duration = skiv::json::Duration;

// No paging, or at most this many items.
enum class PageStrategyKind : std::uint8_t { NoPaginate, MaxItems };
struct PageStrategy : KindUnion<PageStrategyKind, std::monostate, std::uint64_t> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::MaxItems) + 1);
};

struct PageQuery {
    std::uint64_t per_page = 0;
    std::optional<PageId> page_id;
    PageStrategy strategy;
};

struct TargetsQuery {
    std::map<std::string, std::string> attributes;
    std::optional<IpAddr> ip;
    std::optional<std::string> ip_begins;
    std::set<std::string> protocol;
    std::set<std::string> username;
    std::set<Uuid> ids;
    std::set<std::string> vnets;
    bool order_desc = false;
};

enum class OutputFormat : std::uint8_t { Text, Json };
enum class LocalNetworkAccessAction : std::uint8_t { Allow, StopCurrentAccess };
enum class InterfaceState : std::uint8_t { Up, Down };
enum class QlogSetting : std::uint8_t { Enabled, Disabled };

// A Wi-Fi network name as raw bytes: the first `len` bytes of `ssid` are in use.
struct Ssid {
    std::uint8_t len = 0;
    std::array<std::uint8_t, 32> ssid{};
};

// A short text held in place: a length byte and a fixed buffer.
template <std::size_t N>
struct InlineBytes {
    std::uint8_t len = 0;
    std::array<std::uint8_t, N> bytes{};

    // Keeps at most N bytes of `text`.
    static InlineBytes from(std::string_view text) {
        InlineBytes b;
        b.len = static_cast<std::uint8_t>(std::min(text.size(), N));
        for (std::size_t i = 0; i < b.len; ++i) b.bytes[i] = static_cast<std::uint8_t>(text[i]);
        return b;
    }
    // The bytes in use, capped at the buffer even when the length byte says more.
    std::size_t size() const { return std::min<std::size_t>(len, N); }
};
using InlineGatewayId = InlineBytes<64>;
using CustomEndpoint = InlineBytes<54>;

struct StartPacketCapture {
    std::vector<std::string> interfaces;
    std::uint64_t packet_size = 0;
    Duration time_limit{};
    std::uint64_t size_limit_mb = 0;
};

struct SetInterfaceState {
    std::string interface_name;
    InterfaceState state = InterfaceState::Up;
};

struct ListTargets {
    PageQuery page_query;
    TargetsQuery payload;
};

// A tuple payload: a network or a text, with an optional note or description.
struct IpNote {
    IpNetwork network{};
    std::optional<std::string> note;
};
struct TextNote {
    std::string text;
    std::optional<std::string> note;
};

enum class IpcRequestKind : std::uint8_t {
    GetVirtualNetworks,
    SetVirtualNetwork,
    NewRegistration,
    TrelkRegistration,
    SkivConnectorRegistration,
    GetRegistrationInfo,
    DeleteRegistration,
    RotateKeys,
    Reconnect,
    GetSkivStats,
    GetSkivDnsStats,
    GetDaemonStatus,
    SetMode,
    SetGatewayId,
    SetAlwaysOn,
    SetDisableWiFi,
    SetDisableEthernet,
    SetEnableDnsLogs,
    SetTrustedSSID,
    ClearTrustedSSID,
    GetAppSettings,
    GetSettingsAndSources,
    GetAccount,
    ResetSettings,
    GetDevices,
    GetNetworkInfo,
    SetTulmoMode,
    GetOrganization,
    GetSupportUrl,
    ExcludePrivateIps,
    SetCustomEndpoint,
    SetSkivOverrideIp,
    ClearSkivOverrideIp,
    AddExcludedIP,
    ClearExcludedIP,
    GetExcludedIps,
    GetExcludedHosts,
    AddExcludedHost,
    ClearExcludedHost,
    OverrideCode,
    AddFallbackDomain,
    ClearFallbackDomain,
    GetFallbackDomains,
    RestoreDefaultFallbackDomains,
    GetDevicePosture,
    SetSkivProxyPort,
    GetAllowModeSwitch,
    GetIncludeRoutes,
    GetIncludedHosts,
    GetPauseEnd,
    GetOverrideEnd,
    GetOverrideCode,
    SetDisableConnectivityChecks,
    SetDohEndpoint,
    ClearDohEndpoint,
    SetTunnelMTU,
    ForcePanic,
    GetTunnelRoutes,
    GetAlternateNetwork,
    GetQelData,
    StartPacketCapture,
    StopPacketCapture,
    DumpTaskState,
    DumpPrivilegedInformation,
    ModifyLocalNetworkAccess,
    GetSecondsUntilLocalNetworkAccessEnd,
    GetMDMConfigurations,
    SetMDMConfiguration,
    SetQlog,
    SetDynamicLogFilter,
    GetStats,
    GetDefaultDnsFallbacks,
    SetTunnelProtocol,
    SetInterfaceState,
    ListTargets,
    SetMasqueProtocolOptions,
    SetComplianceEnvironment,
    UploadStats,
};

// A request's kind and the payload that kind carries (monostate for a unit kind), one payload a
// line in the order of the kinds. It is built only through make, unit and the named helpers, so
// a kind never goes without its payload.
struct IpcRequest
    : KindUnion<IpcRequestKind,
                std::monostate,                           // GetVirtualNetworks
                std::string,                              // SetVirtualNetwork
                std::monostate,                           // NewRegistration
                std::string,                              // TrelkRegistration
                std::string,                              // SkivConnectorRegistration
                std::monostate,                           // GetRegistrationInfo
                std::monostate,                           // DeleteRegistration
                std::monostate,                           // RotateKeys
                std::monostate,                           // Reconnect
                std::monostate,                           // GetSkivStats
                std::monostate,                           // GetSkivDnsStats
                std::monostate,                           // GetDaemonStatus
                settings::ServiceMode,                    // SetMode
                InlineGatewayId,                          // SetGatewayId
                bool,                                     // SetAlwaysOn
                bool,                                     // SetDisableWiFi
                bool,                                     // SetDisableEthernet
                bool,                                     // SetEnableDnsLogs
                Ssid,                                     // SetTrustedSSID
                Ssid,                                     // ClearTrustedSSID
                std::monostate,                           // GetAppSettings
                std::monostate,                           // GetSettingsAndSources
                std::monostate,                           // GetAccount
                std::monostate,                           // ResetSettings
                std::monostate,                           // GetDevices
                std::monostate,                           // GetNetworkInfo
                settings::TulmoMode,                      // SetTulmoMode
                std::monostate,                           // GetOrganization
                std::monostate,                           // GetSupportUrl
                std::monostate,                           // ExcludePrivateIps
                CustomEndpoint,                           // SetCustomEndpoint
                IpAddr,                                   // SetSkivOverrideIp
                std::monostate,                           // ClearSkivOverrideIp
                IpNote,                                   // AddExcludedIP
                IpNote,                                   // ClearExcludedIP
                std::monostate,                           // GetExcludedIps
                std::monostate,                           // GetExcludedHosts
                TextNote,                                 // AddExcludedHost
                TextNote,                                 // ClearExcludedHost
                std::uint32_t,                            // OverrideCode
                TextNote,                                 // AddFallbackDomain
                TextNote,                                 // ClearFallbackDomain
                std::monostate,                           // GetFallbackDomains
                std::monostate,                           // RestoreDefaultFallbackDomains
                OutputFormat,                             // GetDevicePosture
                std::uint16_t,                            // SetSkivProxyPort
                std::monostate,                           // GetAllowModeSwitch
                std::monostate,                           // GetIncludeRoutes
                std::monostate,                           // GetIncludedHosts
                std::monostate,                           // GetPauseEnd
                std::monostate,                           // GetOverrideEnd
                std::uint32_t,                            // GetOverrideCode
                bool,                                     // SetDisableConnectivityChecks
                IpAddr,                                   // SetDohEndpoint
                std::monostate,                           // ClearDohEndpoint
                std::optional<std::uint64_t>,             // SetTunnelMTU
                std::monostate,                           // ForcePanic
                std::monostate,                           // GetTunnelRoutes
                std::monostate,                           // GetAlternateNetwork
                std::monostate,                           // GetQelData
                ipc::StartPacketCapture,                  // StartPacketCapture
                std::monostate,                           // StopPacketCapture
                std::monostate,                           // DumpTaskState
                std::monostate,                           // DumpPrivilegedInformation
                LocalNetworkAccessAction,                 // ModifyLocalNetworkAccess
                std::monostate,                           // GetSecondsUntilLocalNetworkAccessEnd
                std::monostate,                           // GetMDMConfigurations
                settings::Config,                         // SetMDMConfiguration
                QlogSetting,                              // SetQlog
                std::string,                              // SetDynamicLogFilter
                OutputFormat,                             // GetStats
                std::monostate,                           // GetDefaultDnsFallbacks
                std::optional<settings::TunnelProtocol>,  // SetTunnelProtocol
                ipc::SetInterfaceState,                   // SetInterfaceState
                ipc::ListTargets,                         // ListTargets
                std::optional<settings::MasqueProtocolSettings>,  // SetMasqueProtocolOptions
                std::optional<settings::ComplianceEnvironment>,   // SetComplianceEnvironment
                std::monostate                                    // UploadStats
                > {
    static_assert(kind_count == static_cast<std::size_t>(Kind::UploadStats) + 1);

    // get_daemon_status.
    IpcRequest() : KindUnion(in_kind<Kind::GetDaemonStatus>) {}

    // A request is built only with the payload its kind carries; anything else does not compile.
    template <Kind K>
    static IpcRequest make() requires std::is_same_v<payload_type<K>, std::monostate> {
        return IpcRequest(in_kind<K>);
    }
    template <Kind K>
    static IpcRequest make(payload_type<K> payload) requires(
        !std::is_same_v<payload_type<K>, std::monostate>) {
        return IpcRequest(in_kind<K>, std::move(payload));
    }
    // A unit request chosen at run time; nothing for a kind that carries a payload.
    static std::optional<IpcRequest> unit(Kind kind);

    static IpcRequest set_virtual_network(std::string id) {
        return make<Kind::SetVirtualNetwork>(std::move(id));
    }
    static IpcRequest set_mode(settings::ServiceMode mode) { return make<Kind::SetMode>(mode); }
    static IpcRequest set_always_on(bool on) { return make<Kind::SetAlwaysOn>(on); }

  private:
    // With the kind's default payload; unit checks that it has none.
    explicit IpcRequest(Kind kind) : KindUnion(kind) {}
    template <Kind K, class... Args>
    explicit IpcRequest(InKind<K> k, Args&&... args) : KindUnion(k, std::forward<Args>(args)...) {}
    // No changing a built request's kind or payload.
    using KindUnion::emplace;
};

// The JSON name of a request variant, as in "set_trusted_s_s_i_d".
std::string_view ipc_request_name(IpcRequest::Kind kind);

struct IpcRequestWrapper {
    Uuid id{};
    IpcRequest request;
};

// The envelope as one compact JSON document, built in one buffer that starts with room for
// 128 bytes.
std::string ipc_request_to_json(const IpcRequestWrapper& wrapper);

}  // namespace skiv::ipc
