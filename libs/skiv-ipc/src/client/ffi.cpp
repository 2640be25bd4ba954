// C-layout records for callers outside C++; nothing in this program reads them.

#include <algorithm>
#include <cstring>

#include "skiv-ipc/client.hpp"

namespace skiv::ipc {

namespace {

// Copies at most size - 1 bytes of text and then writes a terminator, so a long value is cut
// rather than overrunning out; for size 4 and "abcdef" the result is "abc" followed by the
// terminator.
void copy_text(char* out, std::size_t size, std::string_view text) {
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

AccountFfi account_ffi(const RegistrationInfo& info) {
    AccountFfi out{};
    // Every form the payload can hold is read through its uuid member, so the visitor takes the
    // uuid whichever form is held.
    const json::Uuid& id =
        std::visit([](const auto& v) -> const json::Uuid& { return v.uuid; }, info.id.payload());
    std::memcpy(out.id, id.bytes.data(), 16);
    std::memcpy(out.device_id, info.device_id.uuid.bytes.data(), 16);
    std::memcpy(out.account_id, info.account.id.uuid.bytes.data(), 16);
    out.managed = info.managed ? 1 : 0;
    // The fields a kind lacks stay zero.
    const AccountType& type = info.account.type;
    // account_type is the kind's enum value, and only the record matching that kind fills the
    // fields below.
    out.account_type = static_cast<std::uint8_t>(type.kind());
    if (const auto* limited = type.get_if<SkivAccount::Kind::Limited>()) {
        out.role = static_cast<std::uint8_t>(limited->role);
        out.premium_data = limited->premium_data;
        out.quota = limited->quota;
    }
    // Unlimited copies only its role.
    if (const auto* unlimited = type.get_if<SkivAccount::Kind::Unlimited>())
        out.role = static_cast<std::uint8_t>(unlimited->role);
    if (const auto* team = type.get_if<SkivAccount::Kind::Team>()) {
        out.account_managed = team->managed == AccountManagement::Managed ? 1 : 0;
        copy_text(out.organization, sizeof out.organization, team->organization);
    }
    return out;
}

SettingsFfi settings_ffi(const settings::GlobalConfiguration& config) {
    SettingsFfi out{};
    out.operation_mode = static_cast<std::uint8_t>(config.operation_mode.kind());
    const auto* proxy_port = config.operation_mode.get_if<settings::ServiceMode::SkivProxy>();
    // Zero when the mode is not SkivProxy or when it holds no port.
    out.proxy_port = proxy_port ? proxy_port->value_or(0) : 0;
    out.always_on = config.always_on ? 1 : 0;
    out.switch_locked = config.switch_locked ? 1 : 0;
    out.onboarding = config.onboarding ? 1 : 0;
    // Three states: -1 when unset, otherwise 1 for true and 0 for false.
    out.allowed_to_leave =
        config.allowed_to_leave ? static_cast<std::int8_t>(*config.allowed_to_leave ? 1 : 0) : -1;
    return out;
}

}  // namespace skiv::ipc
