/*
 * Reads target listings and their page metadata from JSON and formats the same records for logs.
 * Each reader is a field table handed to read_struct, and a field that holds another record is
 * read through json::read by that record's own overload. The formatters list the fields in the
 * same order as the readers.
 */
#include "skiv-ipc/proto/targets.hpp"

#include "core/debug.hpp"
#include "json/reader.hpp"

namespace skiv::ipc {

// All three fields are required; the request writer emits this record under the same keys.
bool read_value(json::Value v, PageId& out) {
    static constexpr json::Field<PageId> fields[] = {
        json::required<&PageId::index>("index"),
        json::required<&PageId::page>("page"),
        json::required<&PageId::per_page>("per_page"),
    };
    return json::read_struct(v, "struct PageId", out, fields);
}

// A target address is paired with its virtual network, and both are required.
bool read_value(json::Value v, TargetIp& out) {
    static constexpr json::Field<TargetIp> fields[] = {
        json::required<&TargetIp::ip>("ip"),
        json::required<&TargetIp::vnet>("vnet"),
    };
    return json::read_struct(v, "struct TargetIp", out, fields);
}

// Every field must be present, so a target without usernames or attributes fails rather than
// reading as empty.
bool read_value(json::Value v, Target& out) {
    static constexpr json::Field<Target> fields[] = {
        json::required<&Target::id>("id"),
        json::required<&Target::ips>("ips"),
        json::required<&Target::protocol>("protocol"),
        json::required<&Target::port>("port"),
        json::required<&Target::attributes>("attributes"),
        json::required<&Target::usernames>("usernames"),
    };
    return json::read_struct(v, "struct Target", out, fields);
}

// per_page must be present, while page_id may be missing.
bool read_value(json::Value v, PageResponseInfo& out) {
    static constexpr json::Field<PageResponseInfo> fields[] = {
        json::required<&PageResponseInfo::per_page>("per_page"),
        json::optional<&PageResponseInfo::page_id>("page_id"),
    };
    return json::read_struct(v, "struct PageResponseInfo", out, fields);
}

// Both the page info and the result are required.
bool read_value(json::Value v, PageResponse& out) {
    static constexpr json::Field<PageResponse> fields[] = {
        json::required<&PageResponse::info>("info"),
        json::required<&PageResponse::result>("result"),
    };
    return json::read_struct(v, "struct PageResponse", out, fields);
}

}  // namespace skiv::ipc

using namespace skiv::ipc;

fmt::format_context::iterator fmt::formatter<PageId>::format(const PageId& v,
                                                             format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "PageId")
        .field("index", v.index)
        .field("page", v.page)
        .field("per_page", v.per_page)
        .finish();
}

fmt::format_context::iterator fmt::formatter<TargetIp>::format(const TargetIp& v,
                                                               format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "TargetIp")
        .field("ip", v.ip)
        .field("vnet", v.vnet)
        .finish();
}

fmt::format_context::iterator fmt::formatter<Target>::format(const Target& v,
                                                             format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "Target")
        .field("id", v.id)
        .field("ips", v.ips)
        .field("protocol", v.protocol)
        .field("port", v.port)
        .field("attributes", v.attributes)
        .field("usernames", v.usernames)
        .finish();
}

// page_id is printed through its own formatter whether it is set or not.
fmt::format_context::iterator fmt::formatter<PageResponseInfo>::format(const PageResponseInfo& v,
                                                                       format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "PageResponseInfo")
        .field("per_page", v.per_page)
        .field("page_id", v.page_id)
        .finish();
}

fmt::format_context::iterator fmt::formatter<PageResponse>::format(const PageResponse& v,
                                                                   format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "PageResponse")
        .field("info", v.info)
        .field("result", v.result)
        .finish();
}
