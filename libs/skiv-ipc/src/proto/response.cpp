/*
 * Reads IPC responses from JSON and formats them for logs. Each response kind has two names at the
 * same index: json_names holds the tag expected on the wire and log_names the one used in debug
 * output. response_variants pairs every wire tag with a reader that switches the response to that
 * kind and reads its payload, and read_union dispatches on the tag. The envelope reader takes an
 * optional id and the required response.
 */
#include <array>

#include "core/debug.hpp"
#include "skiv-ipc/proto.hpp"
#include "skiv-primitives/json_forms.hpp"
#include "table_rows.hpp"

namespace skiv::ipc {
namespace {

// Both tables are indexed by the numeric value of IpcResponse::Kind and must follow its order; the
// static_assert below only catches missing rows, not a swapped pair.
constexpr std::array<std::string_view, IpcResponse::kind_count> json_names{"ipc_status",
                                                                           "account",
                                                                           "registration_info",
                                                                           "targets",
                                                                           "status",
                                                                           "transient_update",
                                                                           "stats",
                                                                           "dns_stats",
                                                                           "app_settings",
                                                                           "settings_with_sources",
                                                                           "string",
                                                                           "d_n_s_log",
                                                                           "networks",
                                                                           "uint",
                                                                           "bool",
                                                                           "file_written",
                                                                           "dns_fallbacks"};

constexpr std::array<std::string_view, IpcResponse::kind_count> log_names{
    "IpcStatus",       "Account",     "RegistrationInfo", "Targets",     "Status",
    "TransientUpdate", "Stats",       "DnsStats",         "AppSettings", "SettingsWithSources",
    "String",          "DNSLog",      "Networks",         "Uint",        "Bool",
    "FileWritten",     "DnsFallbacks"};
static_assert(detail::every_row_set(json_names) && detail::every_row_set(log_names),
              "both names for every kind");

template <std::size_t I>
bool read_kind(json::Value v, IpcResponse& out) {
    return json::read(v, out.emplace<static_cast<IpcResponse::Kind>(I)>());
}

// Expands to one newtype entry per kind, pairing json_names[I] with read_kind<I>, so this table
// and both name arrays share one index.
const primitives::forms::UnionTable response_variants =
    []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<json::Variant<IpcResponse>, IpcResponse::kind_count>{
        json::Variant<IpcResponse>{json_names[I], json::VariantKind::Newtype, &read_kind<I>}...};
}
(std::make_index_sequence<IpcResponse::kind_count>{});

// Reads into a local of kind K and assigns to out only on success, so a failed read leaves out as
// it was.
template <FileWritten::Kind K>
bool read_file_outcome(json::Value v, FileWritten& out) {
    FileWritten f(K);
    if (!v.read_string(f.get<K>())) return false;
    out = std::move(f);
    return true;
}

}  // namespace

std::string_view ipc_response_json_name(IpcResponse::Kind k) {
    return json_names[static_cast<std::size_t>(k)];
}
std::string_view ipc_response_name(IpcResponse::Kind k) {
    return log_names[static_cast<std::size_t>(k)];
}

// Ok and Err are each a newtype around a string.
bool read_value(json::Value v, FileWritten& out) {
    static constexpr json::Variant<FileWritten> variants[] = {
        {"Ok", json::VariantKind::Newtype, &read_file_outcome<FileWritten::Kind::Ok>},
        {"Err", json::VariantKind::Newtype, &read_file_outcome<FileWritten::Kind::Err>},
    };
    return json::read_tagged_union(v, out, variants);
}

bool read_value(json::Value v, IpcResponse& out) {
    return primitives::forms::read_union(v, out, response_variants);
}

// The table is built once, on the first call; a missing id is accepted, while a missing response
// is an error.
bool read_value(json::Value v, IpcResponseWrapper& out) {
    static const primitives::forms::RecordTable<IpcResponseWrapper, 2> envelope{
        "struct IpcResponseWrapper",
        {{
            json::optional<&IpcResponseWrapper::id>("id"),
            json::required<&IpcResponseWrapper::response>("response"),
        }}};
    return primitives::forms::read_record(v, out, envelope);
}

Result<IpcResponseWrapper, json::Error> deserialize_ipc_response_wrapper(std::string_view bytes) {
    return json::read_document<IpcResponseWrapper>(bytes);
}

std::string ipc_response_debug(const IpcResponse& response) {
    return fmt::format("{}", response);
}

}  // namespace skiv::ipc

using namespace skiv::ipc;

fmt::format_context::iterator fmt::formatter<FileWritten>::format(const FileWritten& v,
                                                                  format_context& ctx) const {
    if (const auto* path = v.get_if<FileWritten::Kind::Ok>())
        return skiv::debug_tuple(ctx.out(), "Ok", *path);
    return skiv::debug_tuple(ctx.out(), "Err", v.get<FileWritten::Kind::Err>());
}

// Prints the kind's log name as a debug tuple around its payload, whatever the payload type.
fmt::format_context::iterator fmt::formatter<IpcResponse>::format(const IpcResponse& v,
                                                                  format_context& ctx) const {
    const auto name = ipc_response_name(v.kind());
    return std::visit(
        [&](const auto& payload) { return skiv::debug_tuple(ctx.out(), name, payload); },
        v.payload());
}
