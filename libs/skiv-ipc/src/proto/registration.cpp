/*
 * Reads registration records from JSON and formats them in a debug form. A RegistrationId is tried
 * first as a bare uuid (Client) and then as a two-element array of uuid and null (Team). An
 * account is internally tagged by its account_type key. Each kind reads a shared id plus fields
 * that write straight into that kind's own record, which works because the kind is set before any
 * field is read. Roles and management levels accept a plain name or a one-key map, and several
 * spellings can map to one management value.
 */
#include "skiv-ipc/proto/registration.hpp"

#include <array>

#include "core/debug.hpp"
#include "json/reader.hpp"

namespace skiv::ipc {
namespace {

bool read_client_id(json::Value v, RegistrationId& out) {
    // The Client form is a bare uuid.
    return json::read_value(v, out.emplace<RegistrationId::Kind::Client>().uuid);
}

bool read_team_id(json::Value v, RegistrationId& out) {
    auto& id = out.emplace<RegistrationId::Kind::Team>();
    // The Team form is [uuid, null]: element 0 is the uuid, and element 1 must be null or it is
    // reported as a wrong type against "unit".
    return json::read_fixed_array(v, "a tuple of size 2", 2, [&](json::Value e, std::size_t i) {
        if (i == 0) return json::read_value(e, id.uuid);
        return e.take_null() || e.invalid_type("unit");
    });
}

// A name as a string, or as the key of a one-member object whose value is null or empty.
template <class E, std::size_t N>
bool read_name_or_map(json::Value v, E& out, const std::array<json::EnumName<E>, N>& names) {
    // Sets out on the first matching name; otherwise it fails with an error listing every accepted
    // name.
    auto match = [&](json::Value& at, std::string_view text) {
        for (const auto& n : names) {
            if (n.name == text) {
                out = n.value;
                return true;
            }
        }
        std::array<std::string_view, N> list{};
        for (std::size_t i = 0; i < N; ++i) list[i] = names[i].name;
        return at.fail(json::unknown_variant(text, list));
    };
    auto kind = v.kind();
    if (!kind) return false;
    if (*kind == json::Kind::String) {
        std::string_view text;
        // For example, "child" sets Child for AccountRole.
        return v.read_string(text) && match(v, text);
    }
    // Only a string or an object is accepted.
    if (*kind != json::Kind::Object) return v.invalid_type("string or map");
    std::size_t members = 0;
    const bool ok = v.for_each_member([&](std::string_view key, json::Value value) {
        // A second key fails at once.
        if (++members > 1) return value.invalid_value("map", "map with a single key");
        if (!match(value, key)) return false;
        // The value must be null or an empty object, for example {"parent": null} or {"parent":
        // {}}.
        if (value.take_null()) return true;
        auto k = value.kind();
        if (!k) return false;
        if (*k != json::Kind::Object) return value.invalid_type("unit");
        std::size_t inner = 0;
        // Any inner member fails, so only {} passes.
        return value.for_each_member([&](std::string_view, json::Value iv) {
            ++inner;
            return iv.invalid_type("unit");
        }) && inner == 0;
    });
    if (!ok) return false;
    // Catches the empty object, for which the callback never ran.
    return members == 1 || v.invalid_value("map", "map with a single key");
}

// Indexed by SkivAccount::Kind, so the order must follow that enum.
constexpr std::string_view kind_names[] = {"Free", "Limited", "Unlimited", "Team"};

template <SkivAccount::Kind K, std::size_t N>
bool read_account_kind(json::Value v, SkivAccount& out,
                       const json::Field<SkivAccount> (&fields)[N]) {
    // A fresh account gets its kind set first because the kind fields call get<K>() on it; out
    // changes only when every field reads.
    SkivAccount a;
    a.type = K;
    json::StructOptions<SkivAccount> opts;
    // Only the object form of the fields is read here.
    opts.array_form = false;
    const auto expecting =
        fmt::format("struct variant SkivAccount::{}", kind_names[std::size_t(K)]);
    if (!json::read_struct(v, expecting, a, fields, opts)) return false;
    out = std::move(a);
    return true;
}

using A = SkivAccount;
using AK = SkivAccount::Kind;

// A field of kind K's own record; the account being read already holds that kind.
template <AK K, auto Member>
constexpr json::Field<A> kind_field(std::string_view key, bool required = true) {
    // Reads straight into the member of the kind's record; with required set to false the key may
    // be absent, as for plus_expires_at.
    return {key, {}, required, [](json::Value v, A& a) {
                return json::read(v, a.type.get<K>().*Member);
            }};
}

// Every kind requires id; the remaining fields belong to the kind's own record.
constexpr json::Field<A> free_fields[] = {json::required<&A::id>("id")};
constexpr json::Field<A> limited_fields[] = {
    json::required<&A::id>("id"), kind_field<AK::Limited, &LimitedAccount::role>("role"),
    kind_field<AK::Limited, &LimitedAccount::premium_data>("premium_data"),
    kind_field<AK::Limited, &LimitedAccount::quota>("quota")};
constexpr json::Field<A> unlimited_fields[] = {
    json::required<&A::id>("id"), kind_field<AK::Unlimited, &UnlimitedAccount::role>("role"),
    kind_field<AK::Unlimited, &UnlimitedAccount::plus_expires_at>("plus_expires_at", false)};
constexpr json::Field<A> team_fields[] = {
    json::required<&A::id>("id"), kind_field<AK::Team, &TeamAccount::managed>("managed"),
    kind_field<AK::Team, &TeamAccount::organization>("organization")};

}  // namespace

bool read_value(json::Value v, PhysicalDeviceId& out) {
    return json::read_value(v, out.uuid);
}
bool read_value(json::Value v, AccountId& out) {
    return json::read_value(v, out.uuid);
}

bool read_value(json::Value v, RegistrationId& out) {
    // The forms are tried in order: a bare uuid as Client, then the [uuid, null] array as Team.
    static constexpr json::ReadFn<RegistrationId> forms[] = {&read_client_id, &read_team_id};
    return json::read_untagged(v, "RegistrationId", out, forms);
}

bool read_value(json::Value v, AccountRole& out) {
    static constexpr std::array<json::EnumName<AccountRole>, 2> names{
        {{"parent", AccountRole::Parent}, {"child", AccountRole::Child}}};
    return read_name_or_map(v, out, names);
}

bool read_value(json::Value v, AccountManagement& out) {
    // mdm and not_api_managed also read as NotManaged, and api also reads as Managed.
    static constexpr std::array<json::EnumName<AccountManagement>, 5> names{{
        {"mdm", AccountManagement::NotManaged},
        {"not_api_managed", AccountManagement::NotManaged},
        {"not_managed", AccountManagement::NotManaged},
        {"api", AccountManagement::Managed},
        {"managed", AccountManagement::Managed},
    }};
    return read_name_or_map(v, out, names);
}

bool read_value(json::Value v, SkivAccount& out) {
    static constexpr json::TaggedVariant<SkivAccount> kinds[] = {
        {"free",
         [](json::Value o, A& a) { return read_account_kind<A::Kind::Free>(o, a, free_fields); }},
        {"limited", [](json::Value o,
                       A& a) { return read_account_kind<A::Kind::Limited>(o, a, limited_fields); }},
        {"unlimited",
         [](json::Value o, A& a) {
             return read_account_kind<A::Kind::Unlimited>(o, a, unlimited_fields);
         }},
        {"team",
         [](json::Value o, A& a) { return read_account_kind<A::Kind::Team>(o, a, team_fields); }},
    };
    // The "account_type" key picks the kind, with values spelled as the lower-case names above.
    return json::read_internally_tagged(v, "internally tagged enum SkivAccount", "account_type",
                                        out, kinds);
}

bool read_value(json::Value v, RegistrationInfo& out) {
    using R = RegistrationInfo;
    // alternate_networks may be absent; every other key is required.
    static constexpr json::Field<R> fields[] = {
        json::required<&R::id>("id"),
        json::required<&R::device_id>("device_id"),
        json::required<&R::public_key>("public_key"),
        json::required<&R::managed>("managed"),
        json::required<&R::account>("account"),
        json::optional<&R::alternate_networks>("alternate_networks"),
    };
    return json::read_struct(v, "struct RegistrationInfo", out, fields);
}

}  // namespace skiv::ipc

using namespace skiv::ipc;

fmt::format_context::iterator fmt::formatter<RegistrationId>::format(const RegistrationId& v,
                                                                     format_context& ctx) const {
    if (const auto* client = v.get_if<RegistrationId::Kind::Client>())
        return fmt::format_to(ctx.out(), "Client({})", *client);
    // Mirrors the JSON tuple form: the uuid paired with a unit.
    return fmt::format_to(ctx.out(), "Team(({}, ()))", v.get<RegistrationId::Kind::Team>());
}

fmt::format_context::iterator fmt::formatter<AccountRole>::format(const AccountRole& v,
                                                                  format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", v == AccountRole::Parent ? "Parent" : "Child");
}

fmt::format_context::iterator fmt::formatter<AccountManagement>::format(const AccountManagement& v,
                                                                        format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}",
                          v == AccountManagement::Managed ? "Managed" : "NotManaged");
}

fmt::format_context::iterator fmt::formatter<SkivAccount>::format(const SkivAccount& v,
                                                                  format_context& ctx) const {
    // The debug name comes from kind_names. The fields printed after id depend on the kind, and
    // Free prints only id.
    auto s = skiv::debug_struct(ctx.out(), kind_names[static_cast<std::size_t>(v.type.kind())]);
    s.field("id", v.id);
    if (const auto* a = v.type.get_if<SkivAccount::Kind::Limited>())
        s.field("role", a->role).field("premium_data", a->premium_data).field("quota", a->quota);
    if (const auto* a = v.type.get_if<SkivAccount::Kind::Unlimited>())
        s.field("role", a->role).field("plus_expires_at", a->plus_expires_at);
    if (const auto* a = v.type.get_if<SkivAccount::Kind::Team>())
        s.field("managed", a->managed).field("organization", a->organization);
    return s.finish();
}

fmt::format_context::iterator fmt::formatter<RegistrationInfo>::format(const RegistrationInfo& v,
                                                                       format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "RegistrationInfo")
        .field("id", v.id)
        .field("device_id", v.device_id)
        .field("public_key", v.public_key)
        .field("managed", v.managed)
        .field("account", v.account)
        .field("alternate_networks", v.alternate_networks)
        .finish();
}
