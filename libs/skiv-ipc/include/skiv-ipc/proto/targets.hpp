/*
 * Models the paged reply to a target search. A PageResponse pairs page information with the
 * targets on that page, and each Target holds its id, its addresses tagged with a virtual network,
 * its protocol, port, attributes and usernames. read_value overloads fill each record from JSON. A
 * macro declares one fmt formatter per record and is removed straight after.
 */
#pragma once
// One page of targets, the answer to a target search.

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/net_types.hpp"
#include "json/uuid.hpp"

namespace skiv::json {
class Value;
}

namespace skiv::ipc {

using IpAddr = skiv::json::IpAddr;
using IpNetwork = skiv::json::IpNetwork;
using Uuid = skiv::json::Uuid;

// The position of a page in a paged result.
struct PageId {
    std::uint64_t index = 0;
    std::string page;
    std::uint64_t per_page = 0;
    friend bool operator==(const PageId&, const PageId&) = default;
};

struct TargetIp {
    IpAddr ip{};
    std::string vnet;
    friend bool operator==(const TargetIp&, const TargetIp&) = default;
};

struct Target {
    Uuid id{};
    std::vector<TargetIp> ips;
    std::string protocol;
    std::uint16_t port = 0;
    // Each attribute name maps to several values. std::map keeps the names sorted, so iteration
    // order does not depend on insertion order.
    std::map<std::string, std::vector<std::string>> attributes;
    std::vector<std::string> usernames;
    friend bool operator==(const Target&, const Target&) = default;
};

struct PageResponseInfo {
    std::uint64_t per_page = 0;
    // May be absent, and defaulted equality then compares only per_page.
    std::optional<PageId> page_id;
    friend bool operator==(const PageResponseInfo&, const PageResponseInfo&) = default;
};

struct PageResponse {
    PageResponseInfo info;
    std::vector<Target> result;
    friend bool operator==(const PageResponse&, const PageResponse&) = default;
};

bool read_value(json::Value v, PageId& out);
bool read_value(json::Value v, TargetIp& out);
bool read_value(json::Value v, Target& out);
bool read_value(json::Value v, PageResponseInfo& out);
bool read_value(json::Value v, PageResponse& out);

}  // namespace skiv::ipc

// Declares a specialisation of fmt::formatter for skiv::ipc::T, so it must be used outside any
// namespace.
#define SKIV_IPC_FORMATTER(T)                                                              \
    template <>                                                                            \
    struct fmt::formatter<skiv::ipc::T> : fmt::formatter<std::string_view> {               \
        format_context::iterator format(const skiv::ipc::T& v, format_context& ctx) const; \
    };
// One declaration per record, and the macro is undefined afterwards so that it does not leak to
// includers.
SKIV_IPC_FORMATTER(PageId)
SKIV_IPC_FORMATTER(TargetIp)
SKIV_IPC_FORMATTER(Target)
SKIV_IPC_FORMATTER(PageResponseInfo)
SKIV_IPC_FORMATTER(PageResponse)
#undef SKIV_IPC_FORMATTER
