#pragma once
// The daemon protocol as the companion reads it: the response envelope, the 17 kinds of answer
// and push, and the records they carry. Requests are in proto/requests.hpp.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/kind_union.hpp"
#include "core/result.hpp"
#include "json/net_types.hpp"
#include "json/reader.hpp"
#include "json/uuid.hpp"
#include "skiv-ipc/proto/ipc_status.hpp"
#include "skiv-ipc/proto/registration.hpp"
#include "skiv-ipc/proto/requests.hpp"
#include "skiv-ipc/proto/settings.hpp"
#include "skiv-ipc/proto/stats.hpp"
#include "skiv-ipc/proto/targets.hpp"
#include "skiv-ipc/proto/transient_update.hpp"
#include "skiv-ipc/proto/virtual_networks.hpp"
#include "skiv-primitives/alternate_network.hpp"
#include "skiv-primitives/daemon_status.hpp"

namespace skiv::ipc {

using primitives::DaemonStatus;

// The outcome of writing a file: the written path, or an error text.
enum class FileWrittenKind : std::uint8_t { Ok, Err };
struct FileWritten : KindUnion<FileWrittenKind, std::string, std::string> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::Err) + 1);
};

// In the protocol's order.
enum class IpcResponseKind : std::uint8_t {
    IpcStatus,
    Account,
    RegistrationInfo,
    Targets,
    Status,
    TransientUpdate,
    Stats,
    DnsStats,
    AppSettings,
    SettingsWithSources,
    String,
    DNSLog,
    Networks,
    Uint,
    Bool,
    FileWritten,
    DnsFallbacks,
};

// The settings records and the page of targets are held through an owning pointer each.
struct IpcResponse
    : KindUnion<IpcResponseKind,
                ipc::IpcStatus,                                       // IpcStatus
                ipc::RegistrationInfo,                                // Account
                std::optional<ipc::RegistrationInfo>,                 // RegistrationInfo
                std::unique_ptr<PageResponse>,                        // Targets
                DaemonStatus,                                         // Status
                ipc::TransientUpdate,                                 // TransientUpdate
                SkivStats,                                            // Stats
                ipc::DnsStats,                                        // DnsStats
                std::unique_ptr<settings::GlobalConfiguration>,       // AppSettings
                std::unique_ptr<settings::ConfigurationWithSources>,  // SettingsWithSources
                std::string,                                          // String
                std::string,                                          // DNSLog
                std::vector<json::IpNetwork>,                         // Networks
                std::uint64_t,                                        // Uint
                bool,                                                 // Bool
                ipc::FileWritten,                                     // FileWritten
                ipc::DnsFallbacks                                     // DnsFallbacks
                > {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::DnsFallbacks) + 1);

    // No equality: the boxed records would compare by address.
    friend bool operator==(const IpcResponse&, const IpcResponse&) = delete;
};

struct IpcResponseWrapper {
    std::optional<json::Uuid> id;
    IpcResponse response;
};

// JSON name (snake case) and log name of a kind.
std::string_view ipc_response_json_name(IpcResponse::Kind kind);
std::string_view ipc_response_name(IpcResponse::Kind kind);

bool read_value(json::Value v, FileWritten& out);
bool read_value(json::Value v, IpcResponse& out);
bool read_value(json::Value v, IpcResponseWrapper& out);

// Reads one frame's document; the first failure is the one error, with its position.
Result<IpcResponseWrapper, json::Error> deserialize_ipc_response_wrapper(std::string_view bytes);

// The log form: the kind's log name and the payload's log form in parentheses.
std::string ipc_response_debug(const IpcResponse& response);

}  // namespace skiv::ipc

template <>
struct fmt::formatter<skiv::ipc::FileWritten> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::FileWritten& v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::IpcResponse> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::IpcResponse& v, format_context& ctx) const;
};
