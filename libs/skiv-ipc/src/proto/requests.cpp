/*
 * Turns outgoing IPC requests into JSON text. ipc_request_to_json writes the request id and a
 * request body whose tag comes from the names table, looked up by the request's kind, and whose
 * shape depends on the payload alternative the request holds. The write_value overloads give the
 * written form of each payload record; nested records reach each other by direct calls or through
 * json::write. IpcRequest::unit uses a compile-time table of the kinds that carry no payload to
 * build bare requests.
 */
#include "skiv-ipc/proto/requests.hpp"

#include "json/writer.hpp"
#include "table_rows.hpp"

namespace skiv::ipc {
namespace {

// Wire tag of each request kind, indexed by the numeric value of IpcRequest::Kind, so the order
// must follow the enum exactly; a swapped pair still compiles and sends the wrong tag. Too many
// entries fails to compile, and too few leaves empty rows that the check below rejects.
constexpr std::array<std::string_view, IpcRequest::kind_count> names{
    "get_virtual_networks",
    "set_virtual_network",
    "new_registration",
    "trelk_registration",
    "skiv_connector_registration",
    "get_registration_info",
    "delete_registration",
    "rotate_keys",
    "reconnect",
    "get_skiv_stats",
    "get_skiv_dns_stats",
    "get_daemon_status",
    "set_mode",
    "set_gateway_id",
    "set_always_on",
    "set_disable_wi_fi",
    "set_disable_ethernet",
    "set_enable_dns_logs",
    "set_trusted_s_s_i_d",
    "clear_trusted_s_s_i_d",
    "get_app_settings",
    "get_settings_and_sources",
    "get_account",
    "reset_settings",
    "get_devices",
    "get_network_info",
    "set_tulmo_mode",
    "get_organization",
    "get_support_url",
    "exclude_private_ips",
    "set_custom_endpoint",
    "set_skiv_override_ip",
    "clear_skiv_override_ip",
    "add_excluded_i_p",
    "clear_excluded_i_p",
    "get_excluded_ips",
    "get_excluded_hosts",
    "add_excluded_host",
    "clear_excluded_host",
    "override_code",
    "add_fallback_domain",
    "clear_fallback_domain",
    "get_fallback_domains",
    "restore_default_fallback_domains",
    "get_device_posture",
    "set_skiv_proxy_port",
    "get_allow_mode_switch",
    "get_include_routes",
    "get_included_hosts",
    "get_pause_end",
    "get_override_end",
    "get_override_code",
    "set_disable_connectivity_checks",
    "set_doh_endpoint",
    "clear_doh_endpoint",
    "set_tunnel_m_t_u",
    "force_panic",
    "get_tunnel_routes",
    "get_alternate_network",
    "get_qel_data",
    "start_packet_capture",
    "stop_packet_capture",
    "dump_task_state",
    "dump_privileged_information",
    "modify_local_network_access",
    "get_seconds_until_local_network_access_end",
    "get_m_d_m_configurations",
    "set_m_d_m_configuration",
    "set_qlog",
    "set_dynamic_log_filter",
    "get_stats",
    "get_default_dns_fallbacks",
    "set_tunnel_protocol",
    "set_interface_state",
    "list_targets",
    "set_masque_protocol_options",
    "set_compliance_environment",
    "upload_stats",
};
static_assert(detail::every_row_set(names), "a name for every kind");

// Writes one unsigned number per byte inside a JSON array; n of zero gives an empty array.
void write_bytes(json::Writer& w, const std::uint8_t* bytes, std::size_t n) {
    w.begin_array();
    for (std::size_t i = 0; i < n; ++i) w.uint(bytes[i]);
    w.end_array();
}

}  // namespace

// Written forms of the payload records, found by json::write through argument-dependent lookup.

void write_value(json::Writer& w, const PageId& v) {
    w.begin_object();
    w.key("index");
    w.uint(v.index);
    w.key("page");
    w.string(v.page);
    w.key("per_page");
    w.uint(v.per_page);
    w.end_object();
}

// A MaxItems strategy is written as a newtype tagged MaxItems around its count; every other kind
// falls through to the bare string NoPaginate.
void write_value(json::Writer& w, const PageStrategy& v) {
    if (const auto* max_items = v.get_if<PageStrategy::Kind::MaxItems>())
        return json::write_newtype(w, "MaxItems", *max_items);
    w.string("NoPaginate");
}

// page_id goes through json::write, which picks its overload by type, while strategy uses the
// overload above.
void write_value(json::Writer& w, const PageQuery& v) {
    w.begin_object();
    w.key("per_page");
    w.uint(v.per_page);
    w.key("page_id");
    json::write(w, v.page_id);
    w.key("strategy");
    write_value(w, v.strategy);
    w.end_object();
}

// Every field is written under its key in this order whether it is empty or not; order_desc is a
// plain boolean.
void write_value(json::Writer& w, const TargetsQuery& v) {
    w.begin_object();
    w.key("attributes");
    json::write(w, v.attributes);
    w.key("ip");
    json::write(w, v.ip);
    w.key("ip_begins");
    json::write(w, v.ip_begins);
    w.key("protocol");
    json::write(w, v.protocol);
    w.key("username");
    json::write(w, v.username);
    w.key("ids");
    json::write(w, v.ids);
    w.key("vnets");
    json::write(w, v.vnets);
    w.key("order_desc");
    w.boolean(v.order_desc);
    w.end_object();
}

// Each enum writer tests only its first value, so any other value of the enum is written as the
// second string; QlogSetting alone uses lowercase names.
void write_value(json::Writer& w, OutputFormat v) {
    w.string(v == OutputFormat::Text ? "Text" : "Json");
}
void write_value(json::Writer& w, LocalNetworkAccessAction v) {
    w.string(v == LocalNetworkAccessAction::Allow ? "Allow" : "StopCurrentAccess");
}
void write_value(json::Writer& w, InterfaceState v) {
    w.string(v == InterfaceState::Up ? "Up" : "Down");
}
void write_value(json::Writer& w, QlogSetting v) {
    w.string(v == QlogSetting::Enabled ? "enabled" : "disabled");
}

void write_value(json::Writer& w, const Ssid& v) {
    w.begin_object();
    w.key("len");
    w.uint(v.len);
    w.key("ssid");
    write_bytes(w, v.ssid.data(), v.ssid.size());  // all 32, whatever `len` says
    w.end_object();
}

// Writes only the first size() bytes of the N-byte buffer, unlike Ssid, which writes its whole
// array.
template <std::size_t N>
void write_value(json::Writer& w, const InlineBytes<N>& v) {
    write_bytes(w, v.bytes.data(), v.size());
}

void write_value(json::Writer& w, const StartPacketCapture& v) {
    w.begin_object();
    w.key("interfaces");
    json::write(w, v.interfaces);
    w.key("packet_size");
    w.uint(v.packet_size);
    w.key("time_limit");
    json::write(w, v.time_limit);
    w.key("size_limit_mb");
    w.uint(v.size_limit_mb);
    w.end_object();
}

void write_value(json::Writer& w, const SetInterfaceState& v) {
    w.begin_object();
    w.key("interface_name");
    w.string(v.interface_name);
    w.key("state");
    write_value(w, v.state);
    w.end_object();
}

// The nested page query and targets query come from their own overloads above, so changing those
// changes this record's keys too.
void write_value(json::Writer& w, const ListTargets& v) {
    w.begin_object();
    w.key("page_query");
    write_value(w, v.page_query);
    w.key("payload");
    write_value(w, v.payload);
    w.end_object();
}

namespace {
template <std::size_t... I>
constexpr auto unit_kinds(std::index_sequence<I...>) {
    return std::array<bool, sizeof...(I)>{
        std::is_same_v<std::variant_alternative_t<I, IpcRequest::Payload>, std::monostate>...};
}
constexpr auto is_unit = unit_kinds(std::make_index_sequence<IpcRequest::kind_count>());
}  // namespace

// Builds a request only for kinds whose payload alternative is std::monostate, so a kind that
// needs data can't be made here without it; for those kinds the result is nullopt.
std::optional<IpcRequest> IpcRequest::unit(Kind kind) {
    if (!is_unit[static_cast<std::size_t>(kind)]) return std::nullopt;
    return IpcRequest(kind);
}

std::string_view ipc_request_name(IpcRequest::Kind kind) {
    return names[static_cast<std::size_t>(kind)];
}

// The result is an object with keys id and request. The tag is the kind's name, and its form
// follows the held payload: no payload gives the bare name string, IpNote and TextNote give a
// two-field tuple variant, and any other payload gives a newtype around the record.
std::string ipc_request_to_json(const IpcRequestWrapper& wrapper) {
    json::Writer w;
    w.begin_object();
    w.key("id");
    json::write(w, wrapper.id);
    w.key("request");
    const std::string_view name = ipc_request_name(wrapper.request.kind());
    std::visit(
        [&](const auto& payload) {
            using P = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<P, std::monostate>) {
                w.string(name);
            } else if constexpr (std::is_same_v<P, IpNote>) {
                json::write_tuple_variant(w, name, payload.network, payload.note);
            } else if constexpr (std::is_same_v<P, TextNote>) {
                json::write_tuple_variant(w, name, payload.text, payload.note);
            } else {
                json::write_newtype(w, name, payload);
            }
        },
        wrapper.request.payload());
    w.end_object();
    return std::move(w).take();
}

}  // namespace skiv::ipc
