#include "skiv-settings/modes.hpp"

namespace skiv::settings {

namespace {
constexpr std::string_view mode_names[] = {
    "DnsOverHttps",       "DnsOverTls", "Skiv",        "SkivWithDnsOverHttps",
    "SkivWithDnsOverTls", "SkivProxy",  "PostureOnly", "TunnelOnly",
};

template <ServiceMode M>
constexpr json::Variant<OperationMode> unit_mode() {
    return {mode_names[static_cast<std::size_t>(M)], json::VariantKind::Unit, nullptr,
            [](OperationMode& o) {
                o = {M, std::nullopt};
            }};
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
         [](json::Value p, OperationMode& o) {
             o.mode = SkivProxy;
             return json::read(p, o.proxy_port);
         }},
        unit_mode<PostureOnly>(),
        unit_mode<TunnelOnly>(),
    };
    return json::read_tagged_union(v, out, variants);
}

void serialize_service_mode(json::Writer& w, ServiceMode m) {
    w.string(service_mode_name(m));
}

}  // namespace skiv::settings
