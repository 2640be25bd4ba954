#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace skiv::sim {

using Json = nlohmann::ordered_json;

struct VirtualNetwork {
    std::string id;
    std::string comment;
    std::string name;
    bool is_default_network = false;
};

// What the simulated daemon knows. The JSON form (to_json/state_from_json) is the one of
// --state files and of the "state" control command.
struct SimState {
    std::optional<std::string> organization;  // enrolled exactly when set
    std::optional<std::string> support_url;
    bool registered = false;  // a device registration exists
    bool always_on = false;
    Json status = Json{{"Disconnected", "Manual"}};
    Json operation_mode = "DnsOverTls";
    bool onboarding = false;
    bool switch_locked = false;
    std::optional<bool> allowed_to_leave;
    std::vector<VirtualNetwork> virtual_networks;
    std::optional<std::string> selected_virtual_network_id;

    bool enrolled() const { return organization.has_value(); }
};

// The mode of a device that belongs to no organization, and the one an enrolment starts with.
inline constexpr std::string_view unenrolled_mode = "DnsOverTls";
inline constexpr std::string_view enrolled_mode = "SkivWithDnsOverHttps";

// A stable id for a network that was given by name only, so that scripts can predict it.
std::string network_id_for(std::string_view name);
// A fresh random version 4 UUID in its hyphenated lower-case form.
std::string random_uuid();

// OperationMode JSON of a mode name; "SkivProxy" or "SkivProxy:PORT" become the proxy form.
std::optional<Json> operation_mode_from_name(std::string_view name);
bool is_service_mode(std::string_view name);

Json to_json(const SimState& state);
// Overlays the members present in `doc` onto `state`; returns an error text on a bad document.
std::optional<std::string> apply_state_json(SimState& state, const Json& doc);

// The complete settings record that answers get_app_settings.
Json global_configuration(const SimState& state);
// The VirtualNetworksList document carried as text by the get_virtual_networks reply.
Json virtual_networks_list(const SimState& state);

}  // namespace skiv::sim
