/*
 * Describes a device's registration as the daemon reports it: the registration id (client or
 * team), the physical device id, the public key bytes, the managed flag, the owning account, and
 * an optional list of alternate networks. Each kind of id is a TaggedUuid with its own tag, so ids
 * of different kinds cannot be mixed up even though all hold a Uuid. Every record has defaulted
 * equality, so two RegistrationInfo values compare member by member down to the uuids. The
 * read_value overloads fill these records from JSON, and the fmt formatters give their log forms.
 */
#pragma once
// The device's registration and the account it belongs to.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/kind_union.hpp"
#include "json/net_types.hpp"
#include "json/time_types.hpp"
#include "json/uuid.hpp"
#include "skiv-primitives/alternate_network.hpp"

namespace skiv::json {
// Only declared, so the readers below can name it without including the JSON reader.
class Value;
}

namespace skiv::ipc {

// Distinct wrappers keep the four kinds of id apart.
template <class Tag>
struct TaggedUuid {
    skiv::json::Uuid uuid{};
    // Equality exists only within one tag, so comparing an AccountId with a PhysicalDeviceId does
    // not compile.
    friend bool operator==(const TaggedUuid&, const TaggedUuid&) = default;
};
struct PhysicalDeviceIdTag {
    // Read by the TaggedUuid formatter, which prints an AccountId as AccountId(uuid).
    static constexpr const char* name = "PhysicalDeviceId";
};
struct AccountIdTag {
    static constexpr const char* name = "AccountId";
};
struct ConsumerRegistrationIdTag {
    static constexpr const char* name = "ConsumerRegistrationId";
};
struct TrelkRegistrationIdTag {
    static constexpr const char* name = "TrelkRegistrationId";
};
using PhysicalDeviceId = TaggedUuid<PhysicalDeviceIdTag>;
using AccountId = TaggedUuid<AccountIdTag>;
using ConsumerRegistrationId = TaggedUuid<ConsumerRegistrationIdTag>;
using TrelkRegistrationId = TaggedUuid<TrelkRegistrationIdTag>;

enum class RegistrationIdKind : std::uint8_t { Client, Team };
// Client holds a ConsumerRegistrationId and Team holds a TrelkRegistrationId, so the kind decides
// which tagged id is inside.
struct RegistrationId : KindUnion<RegistrationIdKind, ConsumerRegistrationId, TrelkRegistrationId> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::Team) + 1);
};

enum class AccountRole : std::uint8_t { Parent, Child };
enum class AccountManagement : std::uint8_t { NotManaged, Managed };

// The fields of each kind of account beyond its id (a free account has none).
struct LimitedAccount {
    AccountRole role = AccountRole::Parent;
    std::uint64_t premium_data = 0;
    std::uint64_t quota = 0;
    friend bool operator==(const LimitedAccount&, const LimitedAccount&) = default;
};
struct UnlimitedAccount {
    AccountRole role = AccountRole::Parent;
    std::optional<skiv::json::DateTime> plus_expires_at;
    friend bool operator==(const UnlimitedAccount&, const UnlimitedAccount&) = default;
};
struct TeamAccount {
    AccountManagement managed = AccountManagement::NotManaged;
    std::string organization;
    friend bool operator==(const TeamAccount&, const TeamAccount&) = default;
};

enum class SkivAccountKind : std::uint8_t { Free, Limited, Unlimited, Team };
// Free carries std::monostate, because a free account has no fields beyond its id.
struct AccountType
    : KindUnion<SkivAccountKind, std::monostate, LimitedAccount, UnlimitedAccount, TeamAccount> {
    using KindUnion::KindUnion;
    static_assert(kind_count == static_cast<std::size_t>(Kind::Team) + 1);
};

struct SkivAccount {
    using Kind = SkivAccountKind;
    AccountId id;
    AccountType type;  // the kind, with its own fields
    friend bool operator==(const SkivAccount&, const SkivAccount&) = default;
};

struct RegistrationInfo {
    RegistrationId id;
    PhysicalDeviceId device_id;
    // Raw key bytes, with no fixed length enforced here.
    std::vector<std::uint8_t> public_key;
    bool managed = false;
    SkivAccount account;
    // The optional separates a missing list from a present but empty one, and the defaulted
    // equality treats these two cases as different.
    std::optional<std::vector<primitives::AlternateNetwork>> alternate_networks;
    friend bool operator==(const RegistrationInfo&, const RegistrationInfo&) = default;
};

bool read_value(json::Value v, RegistrationId& out);
bool read_value(json::Value v, AccountRole& out);
bool read_value(json::Value v, AccountManagement& out);
bool read_value(json::Value v, SkivAccount& out);
bool read_value(json::Value v, RegistrationInfo& out);
bool read_value(json::Value v, PhysicalDeviceId& out);
bool read_value(json::Value v, AccountId& out);

}  // namespace skiv::ipc

// Defined inline for every tag. It needs an fmt formatter for skiv::json::Uuid to be visible
// wherever it is used.
template <class Tag>
struct fmt::formatter<skiv::ipc::TaggedUuid<Tag>> : fmt::formatter<std::string_view> {
    auto format(const skiv::ipc::TaggedUuid<Tag>& v, format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}({})", Tag::name, v.uuid);
    }
};
// Declares the specializations for the listed types, with bodies defined elsewhere. The macro is
// undefined right after its last use so that it does not leak into the files that include this
// one.
#define SKIV_IPC_FORMATTER(T)                                                              \
    template <>                                                                            \
    struct fmt::formatter<skiv::ipc::T> : fmt::formatter<std::string_view> {               \
        format_context::iterator format(const skiv::ipc::T& v, format_context& ctx) const; \
    };
SKIV_IPC_FORMATTER(RegistrationId)
SKIV_IPC_FORMATTER(AccountRole)
SKIV_IPC_FORMATTER(AccountManagement)
SKIV_IPC_FORMATTER(SkivAccount)
SKIV_IPC_FORMATTER(RegistrationInfo)
#undef SKIV_IPC_FORMATTER
