/*
 * Answers parsed requests against a SimState. Each answer is an Outcome: a reply for the
 * requester, pushes for every client, and optionally a status sequence to play out step by step.
 * parse_request turns the JSON "request" member into a Request, and Daemon::handle dispatches on
 * its name, changing state_ either directly or through the private setters. set_status records a
 * status, queues it as a push and sets an empty sequence so that a connection still being set up
 * is cancelled. The Outcome carries no timing; the server decides when replies, pushes and
 * sequence steps go out.
 */
#include "daemon.hpp"

namespace skiv::sim {
namespace {

Json status_push(const Json& status) {
    return {{"status", status}};
}
Json update_push(std::string_view update) {
    return {{"transient_update", update}};
}

// The third member is left as nullopt, so a status sequence that is already running goes on.
Outcome status_reply(std::string_view code) {
    return Outcome{{{"ipc_status", code}}, {}, {}};
}

}  // namespace

Json ipc_status(std::string_view code) {
    return {{"ipc_status", code}};
}

// A string is a variant without a payload, e.g. "get_daemon_status". An object must have exactly
// one member, e.g. {"set_mode": "Skiv"} gives the name set_mode and the payload "Skiv". Numbers,
// arrays and empty or multi-member objects give nullopt.
std::optional<Request> parse_request(const Json& request) {
    if (request.is_string()) return Request{request.get<std::string>(), std::nullopt};
    if (!request.is_object() || request.size() != 1) return std::nullopt;
    auto member = request.begin();
    // A unit variant may also come as {"name": null}.
    if (member.value().is_null()) return Request{member.key(), std::nullopt};
    return Request{member.key(), member.value()};
}

// Unknown names, and payloads of the wrong type, answer other_error. The getters leave state_
// untouched. get_daemon_status answers success and also pushes the current status to every client.
Outcome Daemon::handle(const Request& request) {
    const auto& name = request.name;
    if (name == "new_registration") {
        // A second registration is refused and the state is left as it is.
        if (state_.registered) return status_reply("registration_exists");
        state_.registered = true;
        return status_reply("success");
    }
    if (name == "set_always_on") return set_always_on(request);
    if (name == "set_mode") return set_mode(request);
    if (name == "set_virtual_network") return set_virtual_network(request);
    if (name == "reset_settings") return reset_settings();
    if (name == "get_app_settings") {
        return Outcome{{{"app_settings", global_configuration(state_)}}, {}, {}};
    }
    if (name == "get_daemon_status") {
        return Outcome{ipc_status("success"), {status_push(state_.status)}, {}};
    }
    if (name == "get_organization") {
        // The organization and the virtual networks are only given out once enrolled; otherwise
        // the answer is missing_registration.
        if (!state_.enrolled()) return status_reply("missing_registration");
        return Outcome{{{"string", *state_.organization}}, {}, {}};
    }
    if (name == "get_support_url") {
        if (!state_.support_url) return status_reply("not_found");
        return Outcome{{{"string", *state_.support_url}}, {}, {}};
    }
    if (name == "get_virtual_networks") {
        if (!state_.enrolled()) return status_reply("missing_registration");
        // The list is sent as a JSON string holding the dumped document, not as a nested value.
        return Outcome{{{"string", virtual_networks_list(state_).dump()}}, {}, {}};
    }
    return status_reply("other_error");
}

// Turning off works even when unregistered: it sets Disconnected/Manual and cancels any running
// sequence. Turning on needs a registration.
Outcome Daemon::set_always_on(const Request& request) {
    if (!request.payload || !request.payload->is_boolean()) return status_reply("other_error");
    if (!request.payload->get<bool>()) {
        state_.always_on = false;
        return set_status({{"Disconnected", "Manual"}}, status_reply("success"));
    }
    if (!state_.registered) return status_reply("missing_registration");
    bool running = state_.always_on;
    state_.always_on = true;
    auto outcome = status_reply("success");
    // A connecting sequence is started unless the daemon was already always-on and Connected. So a
    // repeated true while connected answers success with no new statuses, while a true while
    // always-on but Disconnected starts over.
    if (!running || state_.status != Json("Connected"))
        outcome.status_sequence = connecting_sequence();
    return outcome;
}

// The payload must name a service mode. Setting the current mode again answers success with no
// push. A change pushes SettingsUpdated.
Outcome Daemon::set_mode(const Request& request) {
    if (!request.payload || !request.payload->is_string() ||
        !is_service_mode(request.payload->get<std::string>())) {
        return status_reply("other_error");
    }
    auto mode = *operation_mode_from_name(request.payload->get<std::string>());
    auto outcome = status_reply("success");
    if (mode == state_.operation_mode) return outcome;
    state_.operation_mode = std::move(mode);
    outcome.pushes.push_back(update_push("SettingsUpdated"));
    // A running connection is set up again for the new mode.
    if (state_.always_on) outcome.status_sequence = connecting_sequence();
    return outcome;
}

// The payload type is checked before enrollment, so a non-string payload gives other_error even
// when not enrolled. The id must match a known network. Selecting the network already selected
// changes nothing and starts no sequence.
Outcome Daemon::set_virtual_network(const Request& request) {
    if (!request.payload || !request.payload->is_string()) return status_reply("other_error");
    if (!state_.enrolled()) return status_reply("missing_registration");
    auto id = request.payload->get<std::string>();
    bool known = false;
    // Every network is visited; once one matches, the || stops further comparisons.
    for (const auto& network : state_.virtual_networks) known = known || network.id == id;
    if (!known) return status_reply("invalid_v_net_id");
    auto outcome = status_reply("success");
    if (state_.selected_virtual_network_id == id) return outcome;
    state_.selected_virtual_network_id = id;
    if (state_.always_on) outcome.status_sequence = connecting_sequence();
    return outcome;
}

// The state is rebuilt from a default SimState, keeping only onboarding and setting
// unenrolled_mode. The status push is queued before the SettingsUpdated push, so clients see them
// in that order.
Outcome Daemon::reset_settings() {
    SimState reset;
    reset.onboarding = state_.onboarding;  // the device's own setting, not the organization's
    reset.operation_mode = unenrolled_mode;
    state_ = std::move(reset);
    auto outcome = set_status({{"Disconnected", "RegistrationChanged"}}, status_reply("success"));
    outcome.pushes.push_back(update_push("SettingsUpdated"));
    return outcome;
}

// Pushes are appended, so a push the caller adds afterwards follows this status push.
Outcome Daemon::set_status(Json status, Outcome outcome) {
    state_.status = status;
    outcome.pushes.push_back(status_push(status));
    outcome.status_sequence.emplace();  // stops a connection still being set up
    return outcome;
}

// These stages are pushed one step apart; the last one sets the status to "Connected", which
// set_always_on compares against.
std::vector<Json> Daemon::connecting_sequence() const {
    return {
        {{"Connecting", "InitializingSettings"}},
        {{"Connecting", "CheckingNetwork"}},
        {{"Connecting", {{"EstablishingConnection", "192.0.2.10:2408"}}}},
        {{"Connecting", "ConfiguringFirewallRules"}},
        {{"Connecting", "PerformingConnectivityChecks"}},
        "Connected",
    };
}

}  // namespace skiv::sim
