/*
 * Names the service modes and reads an OperationMode from its externally tagged JSON form. Every
 * mode is a unit variant except SkivProxy, whose payload is read into the emplaced value.
 */
#include "skiv-settings/modes.hpp"

#include <array>

namespace skiv::settings {

namespace {
// Entry i names ServiceMode value i for both reading and writing; the static_assert ties the
// length of this table to the variant count.
constexpr auto mode_names = std::to_array<std::string_view>({
    "DnsOverHttps",
    "DnsOverTls",
    "Skiv",
    "SkivWithDnsOverHttps",
    "SkivWithDnsOverTls",
    "SkivProxy",
    "PostureOnly",
    "TunnelOnly",
});
static_assert(mode_names.size() == OperationMode::kind_count);

template <ServiceMode M>
constexpr json::Variant<OperationMode> unit_mode() {
    // There is no payload reader, so per the tests a payload such as {"DnsOverTls":1} fails as not
    // a unit variant.
    return {mode_names[static_cast<std::size_t>(M)], json::VariantKind::Unit, nullptr,
            [](OperationMode& o) { o.emplace<M>(); }};
}
}  // namespace

std::string_view service_mode_name(ServiceMode m) {
    return mode_names[static_cast<std::size_t>(m)];
}

bool deserialize_operation_mode(json::Value v, OperationMode& out) {
    using enum ServiceMode;
    static constexpr json::Variant<OperationMode> variants[] = {
        unit_mode<DnsOverHttps>(),
        unit_mode<DnsOverTls>(),
        unit_mode<Skiv>(),
        unit_mode<SkivWithDnsOverHttps>(),
        unit_mode<SkivWithDnsOverTls>(),
        {"SkivProxy", json::VariantKind::Newtype,
         [](json::Value p, OperationMode& o) { return json::read(p, o.emplace<SkivProxy>()); }},
        unit_mode<PostureOnly>(),
        unit_mode<TunnelOnly>(),
    };
    static_assert(std::size(variants) == OperationMode::kind_count);
    return json::read_tagged_union(v, out, variants);
}

void serialize_service_mode(json::Writer& w, ServiceMode m) {
    w.string(service_mode_name(m));
}

}  // namespace skiv::settings
