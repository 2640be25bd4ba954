/*
 * Builds the JSON documents the simulated daemon answers with, and reads state documents back into
 * a SimState. to_json writes exactly the members that apply_state_json reads, so a dumped state
 * can be applied again and gives the same state. apply_state_json overlays only the members a
 * document contains and leaves the rest alone. Network ids come from two FNV-1a hashes of the
 * name, while random_uuid draws from a per-thread generator; both go through bytes_of and
 * format_uuid. Mode names are checked against a fixed list, and the proxy mode may also carry a
 * port.
 */
#include "sim_state.hpp"

#include <array>
#include <charconv>
#include <random>

#include <fmt/format.h>

namespace skiv::sim {
namespace {

// Only operation_mode_from_name and is_service_mode use this list; "SkivProxy" is listed here, but
// operation_mode_from_name handles it before it ever looks in the list.
constexpr std::array<std::string_view, 8> service_modes = {
    "DnsOverHttps",       "DnsOverTls", "Skiv",        "SkivWithDnsOverHttps",
    "SkivWithDnsOverTls", "SkivProxy",  "PostureOnly", "TunnelOnly"};

// Writes the 16 bytes as 8-4-4-4-12 lower-case hex groups, which always gives 36 characters.
std::string format_uuid(std::array<std::uint8_t, 16> b) {
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
}

// Standard 64-bit FNV-1a: each byte is XORed in and then multiplied by the FNV prime, wrapping
// modulo 2^64. Calling it with two different seeds gives the two independent halves that
// network_id_for needs.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
    std::uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Splits the two words big-endian: hi fills bytes 0 to 7 and lo fills bytes 8 to 15. For example,
// hi = 0x0102030405060708 gives b[0] = 0x01 and b[7] = 0x08.
std::array<std::uint8_t, 16> bytes_of(std::uint64_t hi, std::uint64_t lo) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 8; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
        b[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
    return b;
}

// An absent text becomes JSON null rather than being left out, so the key is always present in the
// output.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json networks_json(const std::vector<VirtualNetwork>& list) {
    Json networks = Json::array();
    for (const auto& n : list) {
        networks.push_back({{"id", n.id},
                            {"comment", n.comment},
                            {"name", n.name},
                            {"is_default_network", n.is_default_network}});
    }
    return networks;
}

// Leaves `out` unchanged when the key is absent. On a type mismatch it also leaves `out` unchanged
// and returns the library's message, prefixed with the key.
template <typename T>
std::optional<std::string> read_member(const Json& doc, const char* key, T& out) {
    if (!doc.contains(key)) return std::nullopt;
    try {
        out = doc.at(key).get<T>();
    } catch (const Json::exception& e) {
        return fmt::format("member \"{}\": {}", key, e.what());
    }
    return std::nullopt;
}

// JSON null clears the optional. An absent key leaves it as it was. A present value is parsed as T
// and stored only if parsing succeeds.
template <typename T>
std::optional<std::string> read_member(const Json& doc, const char* key, std::optional<T>& out) {
    if (doc.contains(key) && doc.at(key).is_null()) {
        out.reset();
        return std::nullopt;
    }
    T value{};
    auto err = read_member(doc, key, value);
    // The contains check matters here: without it, an absent key would overwrite a set optional
    // with a default-built T.
    if (!err && doc.contains(key)) out = std::move(value);
    return err;
}

}  // namespace

// Both seeds hash the same name, so the id depends only on the name. "Office" gives the same id on
// every run and on every machine.
std::string network_id_for(std::string_view name) {
    auto b = bytes_of(fnv1a(name, 0xcbf29ce484222325ULL), fnv1a(name, 0x84222325cbf29ce4ULL));
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x80);  // version 8: custom
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return format_uuid(b);
}

// The generator is seeded once per thread from random_device, so ids differ between runs.
std::string random_uuid() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    auto b = bytes_of(gen(), gen());
    // Sets the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to 10 (the
    // variant).
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return format_uuid(b);
}

bool is_service_mode(std::string_view name) {
    for (auto mode : service_modes) {
        if (mode == name) return true;
    }
    return false;
}

// Accepts "SkivProxy" alone as {"SkivProxy": null} and "SkivProxy:8080" as {"SkivProxy": 8080}.
// "SkivProxy:", "SkivProxy:70000" (which overflows uint16) and "SkivProxy:80x" all give nullopt,
// because from_chars either fails or stops before the end.
std::optional<Json> operation_mode_from_name(std::string_view name) {
    constexpr std::string_view proxy = "SkivProxy";
    if (name == proxy) return Json{{proxy, nullptr}};
    if (name.starts_with(proxy) && name.size() > proxy.size() && name[proxy.size()] == ':') {
        auto digits = name.substr(proxy.size() + 1);
        std::uint16_t port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        return Json{{proxy, port}};
    }
    // Any other listed name becomes a plain JSON string, for example "TunnelOnly".
    if (is_service_mode(name)) return Json(name);
    return std::nullopt;
}

Json to_json(const SimState& state) {
    return {{"organization", optional_text(state.organization)},
            {"support_url", optional_text(state.support_url)},
            {"registered", state.registered},
            {"always_on", state.always_on},
            {"status", state.status},
            {"operation_mode", state.operation_mode},
            {"onboarding", state.onboarding},
            {"switch_locked", state.switch_locked},
            {"allowed_to_leave",
             state.allowed_to_leave ? Json(*state.allowed_to_leave) : Json(nullptr)},
            {"virtual_networks", networks_json(state.virtual_networks)},
            {"selected_virtual_network_id", optional_text(state.selected_virtual_network_id)}};
}

// Every typed member is read before any of them is checked. `take` stops reading after the first
// failure, so only that first error is returned.
std::optional<std::string> apply_state_json(SimState& state, const Json& doc) {
    if (!doc.is_object()) return "a state document must be a JSON object";
    std::optional<std::string> err;
    auto take = [&](auto key, auto& field) {
        if (!err) err = read_member(doc, key, field);
    };
    take("organization", state.organization);
    take("support_url", state.support_url);
    take("registered", state.registered);
    take("always_on", state.always_on);
    take("onboarding", state.onboarding);
    take("switch_locked", state.switch_locked);
    take("allowed_to_leave", state.allowed_to_leave);
    take("selected_virtual_network_id", state.selected_virtual_network_id);
    if (err) return err;
    // Status and mode are passed on as given: a test may want the program to see odd values.
    if (doc.contains("status")) state.status = doc["status"];
    if (doc.contains("operation_mode")) state.operation_mode = doc["operation_mode"];
    if (doc.contains("virtual_networks")) {
        const auto& list = doc["virtual_networks"];
        // The old list is cleared only once the new value is known to be an array; each item then
        // needs a string "name".
        if (!list.is_array()) return "member \"virtual_networks\" must be an array";
        state.virtual_networks.clear();
        for (const auto& item : list) {
            if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
                return "each virtual network needs a \"name\" text";
            }
            VirtualNetwork n;
            n.name = item["name"].get<std::string>();
            // A missing id falls back to the name-derived id. For example, {"name":"Bench"} always
            // gets network_id_for("Bench"), so scripts can predict it.
            n.id = item.value("id", network_id_for(n.name));
            n.comment = item.value("comment", std::string{});
            n.is_default_network = item.value("is_default_network", false);
            state.virtual_networks.push_back(std::move(n));
        }
    }
    return std::nullopt;
}

// Json is ordered_json, so the keys come out in exactly the order written below.
Json global_configuration(const SimState& state) {
    // Every key in declaration order; the required ones must all be present or the program
    // refuses the whole reply.
    Json excluded_ips =
        Json::array({Json::array({"10.0.0.0/8", nullptr}), Json::array({"172.16.0.0/12", nullptr}),
                     Json::array({"192.168.0.0/16", nullptr}),
                     Json::array({"fd00::/8", "Unique local addresses"})});
    Json fallback_domains = Json::array(
        {Json{{"suffix", "home.arpa"}, {"description", nullptr}, {"dns_server", nullptr}},
         Json{{"suffix", "local"}, {"description", "Link-local names"}, {"dns_server", nullptr}}});
    return {
        {"always_on", state.always_on},
        {"switch_locked", state.switch_locked},
        {"auto_connect", nullptr},
        {"operation_mode", state.operation_mode},
        {"disable_for_wifi", false},
        {"disable_for_ethernet", false},
        {"disable_for_networks", Json::array()},
        {"tulmo", nullptr},
        {"gateway_id", nullptr},
        {"dns_log_until", nullptr},
        {"onboarding", state.onboarding},
        {"split_config", {{"excluded_ips", excluded_ips}, {"excluded_hosts", Json::array()}}},
        {"fallback_domains", fallback_domains},
        {"disable_auto_fallback", false},
        {"captive_portal", 180},
        {"support_url", optional_text(state.support_url)},
        {"organization", optional_text(state.organization)},
        {"config_name", nullptr},
        {"auth_client_id", nullptr},
        {"auth_client_secret", nullptr},
        {"allow_mode_switch", state.enrolled() ? Json(true) : Json(nullptr)},
        {"unpause_time", {{"secs", 0}, {"nanos", 0}}},
        {"allow_updates", true},
        {"allowed_to_leave",
         state.allowed_to_leave ? Json(*state.allowed_to_leave) : Json(nullptr)},
        {"profile_id", nullptr},
        {"disable_connectivity_checks", nullptr},
        {"doh_outside_tunnel", nullptr},
        {"override_skiv_endpoint", nullptr},
        {"override_doh_endpoint", nullptr},
        {"override_api_endpoint", nullptr},
        {"override_tunnel_mtu", nullptr},
        {"non_primary_dns", nullptr},
        {"skiv_connector_token", nullptr},
        {"lan_allow_minutes", nullptr},
        {"lan_allow_subnet_size", 24},
        {"skiv_tunnel_protocol", "wireguard"},
        {"qlog_log_until", nullptr},
        {"registration_scope", {{"system", "default"}}},
        {"pre_login_enabled", false},
        {"masque_settings", {{"masque_http_version", "h3_with_h2_fallback"}}},
        {"emergency_disconnect", nullptr},
        {"register_interface_ip_with_dns", false},
        {"anycast_split_ips",
         {{"always_exclude", Json::array()}, {"always_include", Json::array()}}},
        {"compliance_environment", "normal"},
        {"firewall_scope", "all"},
        {"sccm_vpn_boundary_support", false},
        {"enable_post_quantum", false},
    };
}

// Matches the virtual-network part of to_json; the caller carries it as text inside the
// get_virtual_networks reply.
Json virtual_networks_list(const SimState& state) {
    return {{"selected_virtual_network_id", optional_text(state.selected_virtual_network_id)},
            {"virtual_networks", networks_json(state.virtual_networks)}};
}

}  // namespace skiv::sim
