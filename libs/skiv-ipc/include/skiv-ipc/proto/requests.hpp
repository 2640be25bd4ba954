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
#include <tuple>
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

struct IpcRequest {
    enum class Kind : std::uint8_t {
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
    static constexpr std::size_t kind_count = static_cast<std::size_t>(Kind::UploadStats) + 1;

    // The payload of each kind, in the order of Kind; unit kinds carry monostate.
    using PayloadTypes = std::tuple<
        std::monostate, std::string, std::monostate, std::string,
        std::string,  // ..SkivConnectorRegistration
        std::monostate, std::monostate, std::monostate, std::monostate,
        std::monostate,  // ..GetSkivStats
        std::monostate, std::monostate, settings::ServiceMode, InlineGatewayId,
        bool,                          // ..SetAlwaysOn
        bool, bool, bool, Ssid, Ssid,  // ..ClearTrustedSSID
        std::monostate, std::monostate, std::monostate, std::monostate,
        std::monostate,  // ..GetDevices
        std::monostate, settings::TulmoMode, std::monostate, std::monostate,
        std::monostate,                                                     // ..ExcludePrivateIps
        CustomEndpoint, IpAddr, std::monostate, IpNote, IpNote,             // ..ClearExcludedIP
        std::monostate, std::monostate, TextNote, TextNote, std::uint32_t,  // ..OverrideCode
        TextNote, TextNote, std::monostate, std::monostate, OutputFormat,   // ..GetDevicePosture
        std::uint16_t, std::monostate, std::monostate, std::monostate,
        std::monostate,                                               // ..GetPauseEnd
        std::monostate, std::uint32_t, bool, IpAddr, std::monostate,  // ..ClearDohEndpoint
        std::optional<std::uint64_t>, std::monostate, std::monostate, std::monostate,
        std::monostate,  // ..GetQelData
        ipc::StartPacketCapture, std::monostate, std::monostate, std::monostate,
        LocalNetworkAccessAction,  // ..ModifyLocalNetworkAccess
        std::monostate, std::monostate, settings::Config, QlogSetting,
        std::string,  // ..SetDynamicLogFilter
        OutputFormat, std::monostate, std::optional<settings::TunnelProtocol>,
        ipc::SetInterfaceState, ipc::ListTargets,  // ..ListTargets
        std::optional<settings::MasqueProtocolSettings>,
        std::optional<settings::ComplianceEnvironment>, std::monostate>;  // ..UploadStats
    static_assert(std::tuple_size_v<PayloadTypes> == kind_count);

    template <Kind K>
    using payload_type = std::tuple_element_t<static_cast<std::size_t>(K), PayloadTypes>;

    using Payload =
        std::variant<std::monostate, std::string, bool, std::uint16_t, std::uint32_t,
                     std::optional<std::uint64_t>, settings::ServiceMode, settings::TulmoMode,
                     InlineGatewayId, CustomEndpoint, Ssid, IpAddr, IpNote, TextNote, OutputFormat,
                     ipc::StartPacketCapture, LocalNetworkAccessAction, settings::Config,
                     QlogSetting, std::optional<settings::TunnelProtocol>, ipc::SetInterfaceState,
                     ipc::ListTargets, std::optional<settings::MasqueProtocolSettings>,
                     std::optional<settings::ComplianceEnvironment>>;

    // get_daemon_status.
    IpcRequest() = default;

    // A request is built only with the payload its kind carries; anything else does not compile.
    template <Kind K>
    static IpcRequest make() requires std::is_same_v<payload_type<K>, std::monostate> {
        return IpcRequest(K, Payload{});
    }
    template <Kind K>
    static IpcRequest make(payload_type<K> payload) requires(
        !std::is_same_v<payload_type<K>, std::monostate>) {
        return IpcRequest(K, Payload(std::in_place_type<payload_type<K>>, std::move(payload)));
    }
    // A unit request chosen at run time; nothing for a kind that carries a payload.
    static std::optional<IpcRequest> unit(Kind kind);

    static IpcRequest set_virtual_network(std::string id) {
        return make<Kind::SetVirtualNetwork>(std::move(id));
    }
    static IpcRequest set_mode(settings::ServiceMode mode) { return make<Kind::SetMode>(mode); }
    static IpcRequest set_always_on(bool on) { return make<Kind::SetAlwaysOn>(on); }

    Kind kind() const { return kind_; }
    const Payload& payload() const { return payload_; }

  private:
    IpcRequest(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_ = Kind::GetDaemonStatus;
    Payload payload_;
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
