/*
 * Holds an organization's virtual networks together with the one that may be selected. read_value
 * fills each record from a JSON value. deserialize_virtual_networks_list turns a whole text into
 * the list or returns a json::Error. Formatters give the log forms.
 */
#pragma once
// The organization's virtual networks, sent by the daemon as the text of a `string` reply.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/reader.hpp"
#include "json/uuid.hpp"

namespace skiv::ipc {

struct VirtualNetwork {
    skiv::json::Uuid id{};
    std::string comment;
    std::string name;
    // False unless the JSON read sets it.
    bool is_default_network = false;
    friend bool operator==(const VirtualNetwork&, const VirtualNetwork&) = default;
};

struct VirtualNetworksList {
    // May be absent, and it is not required to match any id in virtual_networks.
    std::optional<skiv::json::Uuid> selected_virtual_network_id;
    std::vector<VirtualNetwork> virtual_networks;
    friend bool operator==(const VirtualNetworksList&, const VirtualNetworksList&) = default;
};

bool read_value(json::Value v, VirtualNetwork& out);
bool read_value(json::Value v, VirtualNetworksList& out);

// Reads the whole text as one document.
Result<VirtualNetworksList, json::Error> deserialize_virtual_networks_list(std::string_view text);

}  // namespace skiv::ipc

template <>
struct fmt::formatter<skiv::ipc::VirtualNetwork> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::VirtualNetwork& v, format_context& ctx) const;
};
template <>
struct fmt::formatter<skiv::ipc::VirtualNetworksList> : fmt::formatter<std::string_view> {
    format_context::iterator format(const skiv::ipc::VirtualNetworksList& v,
                                    format_context& ctx) const;
};
