/*
 * Reads an AlternateNetwork from a JSON object and formats it in a debug form. Each member is
 * visited once: `name` is required and may appear only once, the two check keys are tallied in a
 * CheckKey, and all other keys are skipped. Once the whole object has read, the tallies decide
 * whether a Tls check is built. Any other combination leaves the check as default-built, which the
 * formatter prints as Unknown.
 */
#include "skiv-primitives/alternate_network.hpp"

#include "core/debug.hpp"
#include "json/reader.hpp"

namespace skiv::primitives {
namespace {

// One key of the check: how often it stood, and its text when it was a string.
struct CheckKey {
    int count = 0;
    bool null = false;
    std::optional<std::string> text;
};

// Counts every occurrence, even one whose value is not a string, so a repeated key can be told
// apart from a single one after the loop.
bool read_check_key(json::Value v, CheckKey& key) {
    ++key.count;
    auto kind = v.kind();
    if (!kind) return false;
    if (*kind == json::Kind::String) return v.read_string(key.text.emplace());
    key.null = *kind == json::Kind::Null;
    return v.skip();
}

}  // namespace

bool read_value(json::Value v, AlternateNetwork& out) {
    auto kind = v.kind();
    if (!kind) return false;
    if (*kind != json::Kind::Object) return v.invalid_type("struct AlternateNetwork");

    AlternateNetwork net;
    bool have_name = false;
    CheckKey sockaddr, sha256;
    bool ok = v.for_each_member([&](std::string_view key, json::Value member) {
        if (key == "name") {
            if (have_name) return member.fail("duplicate field `name`");
            have_name = true;
            return member.read_string(net.name);
        }
        if (key == "tls_sockaddr") return read_check_key(member, sockaddr);
        if (key == "sha256") return read_check_key(member, sha256);
        return member.skip();
    });
    if (!ok) return false;
    if (!have_name) return v.fail("missing field `name`");
    // For example, {"tls_sockaddr":"a","sha256":7} gives sockaddr count 1 with text, but sha256
    // has count 1 and is neither null nor text, so no Tls check is built and no error is raised.
    const bool tls = sockaddr.count == 1 && sockaddr.text && sha256.count <= 1 &&
                     (sha256.count == 0 || sha256.null || sha256.text);
    if (tls)
        net.check.emplace<AlternateNetworkCheck::Kind::Tls>(
            TlsCheck{std::move(*sockaddr.text), std::move(sha256.text)});
    // `out` is assigned only after every step succeeds, so a failed read leaves the caller's value
    // untouched.
    out = std::move(net);
    return true;
}

}  // namespace skiv::primitives

namespace sp = skiv::primitives;

fmt::format_context::iterator fmt::formatter<sp::AlternateNetworkCheck>::format(
    const sp::AlternateNetworkCheck& v, format_context& ctx) const {
    const auto* tls = v.get_if<sp::AlternateNetworkCheck::Kind::Tls>();
    if (!tls) return fmt::format_to(ctx.out(), "Unknown");
    return skiv::debug_struct(ctx.out(), "Tls")
        .field("tls_sockaddr", tls->tls_sockaddr)
        .field("sha256", tls->sha256)
        .finish();
}

fmt::format_context::iterator fmt::formatter<sp::AlternateNetwork>::format(
    const sp::AlternateNetwork& v, format_context& ctx) const {
    return skiv::debug_struct(ctx.out(), "AlternateNetwork")
        .field("name", v.name)
        .field("check", v.check)
        .finish();
}
