// Arbitrary bytes as a settings record, as a record with sources, and as a bare UUID / date-time:
// every input must end in a value or in one error, never in a crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/uuid.hpp"
#include "skiv-settings/global_configuration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cfg = skiv::settings::deserialize_global_configuration(text);
    if (cfg) {
        auto shown = fmt::format("{}", *cfg.value());
        if (shown.empty()) __builtin_trap();
    } else if (cfg.error().message.find(" at line ") == std::string::npos) {
        __builtin_trap();
    }
    auto cws = skiv::json::read_document<skiv::settings::ConfigurationWithSources>(text);
    if (cws) (void)fmt::format("{}", *cws);
    (void)skiv::json::Uuid::parse(text);
    (void)skiv::json::DateTime::parse_rfc3339(text);
    return 0;
}
