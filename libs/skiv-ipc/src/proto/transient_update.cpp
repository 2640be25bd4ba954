#include "skiv-ipc/proto/transient_update.hpp"

#include <array>

#include "json/debug.hpp"

namespace skiv::ipc {
namespace {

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

}  // namespace

TransientUpdate TransientUpdate::client_notification(ClientNotification n) {
    TransientUpdate u(Kind::ClientNotification);
    u.notification = std::move(n);
    return u;
}

TransientUpdate TransientUpdate::session_change(std::uint32_t id) {
    TransientUpdate u(Kind::SessionChange);
    u.session_id = id;
    return u;
}

std::string_view transient_update_name(TransientUpdate::Kind kind) {
    return names[static_cast<std::size_t>(kind)];
}

std::string transient_update_debug(const TransientUpdate& update) {
    return fmt::format("{}", update);
}

}  // namespace skiv::ipc

using skiv::ipc::TransientUpdate;

fmt::format_context::iterator fmt::formatter<TransientUpdate>::format(const TransientUpdate& u,
                                                                      format_context& ctx) const {
    const auto name = skiv::ipc::transient_update_name(u.kind);
    switch (u.kind) {
        case TransientUpdate::Kind::ClientNotification:
            return skiv::debug_struct(ctx.out(), name)
                .field("title", u.notification.title)
                .field("msg", u.notification.msg)
                .field("support_url", u.notification.support_url)
                .finish();
        case TransientUpdate::Kind::SessionChange:
            return skiv::debug_struct(ctx.out(), name).field("session_id", u.session_id).finish();
        default:
            return fmt::format_to(ctx.out(), "{}", name);
    }
}
