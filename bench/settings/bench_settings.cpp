// Decoding a fully populated settings record: our reader against nlohmann::json::parse and a bare
// simdjson on-demand walk that touches every value (the floor).
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "skiv-settings/global_configuration.hpp"

namespace {

// The file is read once, on the first call, and every benchmark then shares that string, so file
// I/O stays out of all timed loops.
const std::string& document() {
    static const std::string doc = [] {
        std::ifstream f(SKIV_SOURCE_DIR "/bench/settings/settings.json");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }();
    return doc;
}

void settings_decode_ours(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto r = skiv::settings::deserialize_global_configuration(doc);
        // A failed decode marks the run as errored with the reader's message instead of reporting
        // timings for a broken decode.
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
    // Throughput counts the whole document once per iteration, so all three benchmarks report in
    // comparable bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void settings_decode_nlohmann(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Returns a count that depends on every value, so the optimiser cannot drop the walk. For example
// {"a":true} gives 1 for the object, plus 1 for the key length, plus 2 for the true value, which
// is 4.
std::size_t walk(simdjson::ondemand::value v) {
    using simdjson::ondemand::json_type;
    std::size_t n = 1;
    // value_unsafe skips error checks, so a malformed document would go unreported here; the check
    // before the timed loop exists because of this.
    switch (v.type().value_unsafe()) {
        case json_type::object:
            for (auto field : v.get_object().value_unsafe()) {
                n += field.unescaped_key().value_unsafe().size();
                n += walk(field.value().value_unsafe());
            }
            break;
        case json_type::array:
            for (auto e : v.get_array().value_unsafe()) n += walk(e.value_unsafe());
            break;
        case json_type::string:
            n += v.get_string().value_unsafe().size();
            break;
        case json_type::number:
            // get_double makes simdjson actually parse each number rather than just skip over it.
            n += static_cast<std::size_t>(v.get_double().value_unsafe() != 0);
            break;
        case json_type::boolean:
            n += v.get_bool().value_unsafe();
            break;
        case json_type::null:
            n += v.is_null().value_unsafe();
            break;
    }
    return n;
}

void settings_decode_simdjson_floor(benchmark::State& state) {
    const std::string& doc = document();
    // The padded copy simdjson needs is built once, outside the timed loop.
    simdjson::padded_string padded(doc);
    // Reusing one parser across iterations keeps its buffer allocation out of the timings.
    simdjson::ondemand::parser parser;
    {
        // The walk ignores errors: make sure that it reaches the end, so that it reads every value.
        auto d = parser.iterate(padded);
        const char* rest = nullptr;
        // A count below 2 means nothing past the root was read, and current_location succeeds only
        // while unread input remains.
        if (d.error() || walk(d.get_value().value_unsafe()) < 2 ||
            d.current_location().get(rest) == simdjson::SUCCESS)
            state.SkipWithError("the floor walk does not read the whole document");
    }
    for (auto _ : state) {
        auto d = parser.iterate(padded);
        std::size_t n = walk(d.get_value().value_unsafe());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

}  // namespace

BENCHMARK(settings_decode_ours)->Name("settings_decode/ours");
BENCHMARK(settings_decode_nlohmann)->Name("settings_decode/nlohmann");
BENCHMARK(settings_decode_simdjson_floor)->Name("settings_decode/simdjson_floor");
BENCHMARK_MAIN();
