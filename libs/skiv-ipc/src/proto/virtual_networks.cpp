/*
 * Reads the virtual network list from JSON text and formats the list and its entries for logs.
 */
#include "skiv-ipc/proto/virtual_networks.hpp"

#include "core/debug.hpp"

namespace skiv::ipc {

// All four fields are required.
bool read_value(json::Value v, VirtualNetwork& out) {
    using N = VirtualNetwork;
    static constexpr json::Field<N> fields[] = {
        json::required<&N::id>("id"),
        json::required<&N::comment>("comment"),
        json::required<&N::name>("name"),
        json::required<&N::is_default_network>("is_default_network"),
    };
    return json::read_struct(v, "struct VirtualNetwork", out, fields);
}

// selected_virtual_network_id may be missing, while the network list must be present.
bool read_value(json::Value v, VirtualNetworksList& out) {
    using L = VirtualNetworksList;
    static constexpr json::Field<L> fields[] = {
        json::optional<&L::selected_virtual_network_id>("selected_virtual_network_id"),
        json::required<&L::virtual_networks>("virtual_networks"),
    };
    return json::read_struct(v, "struct VirtualNetworksList", out, fields);
}

// Parses a whole document and returns the parse error inside the Result when the text doesn't read
// as a list.
Result<VirtualNetworksList, json::Error> deserialize_virtual_networks_list(std::string_view text) {
    return json::read_document<VirtualNetworksList>(text);
}

}  // namespace skiv::ipc

using namespace skiv::ipc;

fmt::format_context::iterator fmt::formatter<VirtualNetwork>::format(const VirtualNetwork& v,
                                                                     format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "VirtualNetwork")
        .field("id", v.id)
        .field("comment", v.comment)
        .field("name", v.name)
        .field("is_default_network", v.is_default_network)
        .finish();
}

fmt::format_context::iterator fmt::formatter<VirtualNetworksList>::format(
    const VirtualNetworksList& v, format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "VirtualNetworksList")
        .field("selected_virtual_network_id", v.selected_virtual_network_id)
        .field("virtual_networks", v.virtual_networks)
        .finish();
}
