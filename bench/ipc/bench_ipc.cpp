// The daemon protocol on the reader thread and the writer task: decoding a status push, a
// transient update and an app_settings reply, against nlohmann::json::parse of the same bytes
// (a DOM only, before any field is looked at); writing the requests the companion sends most,
// against building and dumping the same document with nlohmann::json.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "skiv-ipc/proto.hpp"

namespace {

using skiv::ipc::IpcRequest;

// The id is null, as in a pushed message rather than a reply, and the status is nested three enum
// variants deep.
const std::string status_push =
    R"({"id":null,"response":{"status":{"Unable":{"ConnectivityCheckFailed":"HostUnreachable"}}}})";
const std::string update_push =
    R"({"id":null,"response":{"transient_update":{"ClientNotification":{"title":"Sign-in required",)"
    R"("msg":"Your organization asks you to sign in again.","support_url":"https://support.example/reauth"}}}})";

// The reply is built once, on the first call, by wrapping settings.json in a reply envelope, so
// reading the file is never timed. If the file cannot be read, nothing follows "app_settings:", so
// the document does not parse and decode_ours skips the case.
const std::string& app_settings_reply() {
    static const std::string doc = [] {
        std::ifstream f(SKIV_SOURCE_DIR "/bench/settings/settings.json");
        std::stringstream s;
        s << f.rdbuf();
        return R"({"id":"6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c","response":{"app_settings":)" +
               s.str() + "}}";
    }();
    return doc;
}

// Each iteration decodes the whole document. A decode error marks the run as skipped with the
// parser's message. Bytes processed is iterations times document size, e.g. 1000 iterations of a
// 90-byte push report 90000 bytes.
void decode_ours(benchmark::State& state, const std::string& doc) {
    for (auto _ : state) {
        auto r = skiv::ipc::deserialize_ipc_response_wrapper(doc);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// nlohmann::json::parse only builds the DOM and throws on bad input.
void decode_nlohmann(benchmark::State& state, const std::string& doc) {
    for (auto _ : state) {
        auto j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// These wrappers exist because BENCHMARK registers functions that take only the State.
void decode_status_ours(benchmark::State& s) {
    decode_ours(s, status_push);
}
void decode_status_nlohmann(benchmark::State& s) {
    decode_nlohmann(s, status_push);
}
void decode_update_ours(benchmark::State& s) {
    decode_ours(s, update_push);
}
void decode_update_nlohmann(benchmark::State& s) {
    decode_nlohmann(s, update_push);
}
void decode_app_settings_ours(benchmark::State& s) {
    decode_ours(s, app_settings_reply());
}
void decode_app_settings_nlohmann(benchmark::State& s) {
    decode_nlohmann(s, app_settings_reply());
}

// The id is parsed once at startup; the dereference relies on the literal being a valid UUID.
const skiv::json::Uuid request_id =
    *skiv::json::Uuid::parse("6f1c2b9a-0d3e-4f5a-8b7c-1d2e3f4a5b6c");
const std::string vnet_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// No byte count is set here, so the write cases report time per request only.
void write_ours(benchmark::State& state, const IpcRequest& request) {
    for (auto _ : state) {
        std::string bytes = skiv::ipc::ipc_request_to_json({request_id, request});
        benchmark::DoNotOptimize(bytes);
    }
}

void write_set_mode_ours(benchmark::State& s) {
    write_ours(s, IpcRequest::set_mode(skiv::settings::ServiceMode::SkivWithDnsOverHttps));
}
void write_set_virtual_network_ours(benchmark::State& s) {
    write_ours(s, IpcRequest::set_virtual_network(vnet_id));
}

// The same envelope is built by hand: an id string, and a request object with a single key.
void write_set_mode_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json j = {{"id", request_id.to_string()},
                            {"request", {{"set_mode", "SkivWithDnsOverHttps"}}}};
        std::string bytes = j.dump();
        benchmark::DoNotOptimize(bytes);
    }
}
void write_set_virtual_network_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json j = {{"id", request_id.to_string()},
                            {"request", {{"set_virtual_network", vnet_id}}}};
        std::string bytes = j.dump();
        benchmark::DoNotOptimize(bytes);
    }
}

}  // namespace

// The names pair each case as "<case>/ours" and "<case>/nlohmann", so the two are listed side by
// side.
BENCHMARK(decode_status_ours)->Name("decode_status/ours");
BENCHMARK(decode_status_nlohmann)->Name("decode_status/nlohmann");
BENCHMARK(decode_update_ours)->Name("decode_update/ours");
BENCHMARK(decode_update_nlohmann)->Name("decode_update/nlohmann");
BENCHMARK(decode_app_settings_ours)->Name("decode_app_settings/ours");
BENCHMARK(decode_app_settings_nlohmann)->Name("decode_app_settings/nlohmann");
BENCHMARK(write_set_mode_ours)->Name("write_set_mode/ours");
BENCHMARK(write_set_mode_nlohmann)->Name("write_set_mode/nlohmann");
BENCHMARK(write_set_virtual_network_ours)->Name("write_set_virtual_network/ours");
BENCHMARK(write_set_virtual_network_nlohmann)->Name("write_set_virtual_network/nlohmann");
BENCHMARK_MAIN();
