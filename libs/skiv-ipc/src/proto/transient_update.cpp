/*
 * Reads transient updates from JSON and formats them for logs. The variants table starts with
 * every kind as a bare tag taken from names, then gives the two kinds that carry data,
 * ClientNotification and SessionChange, struct readers of their own. The factories build those two
 * kinds, and the formatter prints their fields while every other kind prints just its name.
 */
#include "skiv-ipc/proto/transient_update.hpp"

#include <array>

#include "core/debug.hpp"
#include "json/reader.hpp"
#include "skiv-primitives/json_forms.hpp"
#include "table_rows.hpp"

namespace skiv::ipc {
namespace {

// Indexed by the numeric value of TransientUpdate::Kind, so the order must follow the enum; these
// names serve both as the wire tags and as the debug names.
constexpr std::array<std::string_view, TransientUpdate::kind_count> names{
    "IpcError",
    "RegistrationInProgress",
    "ConfigurationUpdated",
    "MdmConfigurationUpdated",
    "RotatingKey",
    "ConnectionAttemptTimedOut",
    "TrelkReauth",
    "SettingsUpdated",
    "CaptivePortalDetected",
    "ClientNotification",
    "LocalPolicyConfigurationsUpdated",
    "SessionChange",
};
static_assert(detail::every_row_set(names), "a name for every kind");

// Reads into a local record and emplaces it only on success, so a failed read leaves out
// unchanged.
bool read_notification(json::Value v, TransientUpdate& out) {
    static constexpr json::Field<ClientNotification> fields[] = {
        json::required<&ClientNotification::title>("title"),
        json::required<&ClientNotification::msg>("msg"),
        json::required<&ClientNotification::support_url>("support_url"),
    };
    ClientNotification n;
    if (!json::read_struct(v, "struct variant TransientUpdate::ClientNotification", n, fields))
        return false;
    out.emplace<TransientUpdate::Kind::ClientNotification>(std::move(n));
    return true;
}

// The SessionChange kind holds a bare id, so this one-field record exists only to give read_struct
// a member to fill.
struct SessionRecord {
    std::uint32_t session_id = 0;
};

bool read_session_change(json::Value v, TransientUpdate& out) {
    static constexpr json::Field<SessionRecord> fields[] = {
        json::required<&SessionRecord::session_id>("session_id"),
    };
    SessionRecord r;
    if (!json::read_struct(v, "struct variant TransientUpdate::SessionChange", r, fields))
        return false;
    out.emplace<TransientUpdate::Kind::SessionChange>(r.session_id);
    return true;
}

// Any kind not overridden here reads as a bare tag, so a kind that gains data needs its own entry
// here.
const primitives::forms::UnionTable variants = [] {
    using K = TransientUpdate::Kind;
    auto t = primitives::forms::unit_variants<TransientUpdate>(names);
    t[static_cast<std::size_t>(K::ClientNotification)].kind = json::VariantKind::Struct;
    t[static_cast<std::size_t>(K::ClientNotification)].read = &read_notification;
    t[static_cast<std::size_t>(K::SessionChange)].kind = json::VariantKind::Struct;
    t[static_cast<std::size_t>(K::SessionChange)].read = &read_session_change;
    return t;
}();

}  // namespace

bool read_value(json::Value v, TransientUpdate& out) {
    return primitives::forms::read_union(v, out, variants);
}

TransientUpdate TransientUpdate::client_notification(ClientNotification n) {
    return TransientUpdate(in_kind<Kind::ClientNotification>, std::move(n));
}

TransientUpdate TransientUpdate::session_change(std::uint32_t id) {
    return TransientUpdate(in_kind<Kind::SessionChange>, id);
}

std::string_view transient_update_name(TransientUpdate::Kind kind) {
    return names[static_cast<std::size_t>(kind)];
}

std::string transient_update_debug(const TransientUpdate& update) {
    return fmt::format("{}", update);
}

}  // namespace skiv::ipc

using skiv::ipc::TransientUpdate;

// Kinds other than the two that carry data print as their bare name.
fmt::format_context::iterator fmt::formatter<TransientUpdate>::format(const TransientUpdate& u,
                                                                      format_context& ctx) const {
    using K = TransientUpdate::Kind;
    const auto name = skiv::ipc::transient_update_name(u.kind());
    switch (u.kind()) {
        case K::ClientNotification: {
            const auto& n = u.get<K::ClientNotification>();
            return skiv::debug_struct(ctx.out(), name)
                .field("title", n.title)
                .field("msg", n.msg)
                .field("support_url", n.support_url)
                .finish();
        }
        case K::SessionChange:
            return skiv::debug_struct(ctx.out(), name)
                .field("session_id", u.get<K::SessionChange>())
                .finish();
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}
