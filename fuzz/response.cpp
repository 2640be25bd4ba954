// Arbitrary frames as daemon responses: every input must end in an envelope whose log form can be
// written, or in one error with its position, never in a crash, hang or leak. The text of a
// `string` reply also goes through the virtual-networks reader, as the reply handler does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skiv-ipc/proto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    auto r = skiv::ipc::deserialize_ipc_response_wrapper(frame);
    if (!r) {
        if (r.error().message.find(" at line ") == std::string::npos) __builtin_trap();
        return 0;
    }
    if (skiv::ipc::ipc_response_debug(r->response).empty()) __builtin_trap();
    if (const auto* text = r->response.get_if<skiv::ipc::IpcResponse::Kind::String>()) {
        auto list = skiv::ipc::deserialize_virtual_networks_list(*text);
        if (list) (void)fmt::format("{}", *list);
    }
    return 0;
}
