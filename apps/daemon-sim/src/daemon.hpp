#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim_state.hpp"

namespace skiv::sim {

// A request as sent: its variant name and, for the variants with one, its payload.
struct Request {
    std::string name;
    std::optional<Json> payload;
};

// Reads the "request" member: a bare name or a one-member object keyed by the name.
std::optional<Request> parse_request(const Json& request);

// What answering one request brings about.
struct Outcome {
    Json reply;                // the response for the requester, e.g. {"ipc_status": "success"}
    std::vector<Json> pushes;  // responses pushed to every client right after the reply
    // Statuses pushed one step apart after the reply; when set (even empty), it replaces a
    // sequence that is still running.
    std::optional<std::vector<Json>> status_sequence;
};

Json ipc_status(std::string_view code);

// The daemon's behaviour, kept apart from sockets and timing.
class Daemon {
  public:
    explicit Daemon(SimState state) : state_(std::move(state)) {}

    Outcome handle(const Request& request);

    SimState& state() { return state_; }
    const SimState& state() const { return state_; }

  private:
    Outcome set_always_on(const Request& request);
    Outcome set_mode(const Request& request);
    Outcome set_virtual_network(const Request& request);
    Outcome reset_settings();
    Outcome set_status(Json status, Outcome outcome);
    std::vector<Json> connecting_sequence() const;

    SimState state_;
};

}  // namespace skiv::sim
