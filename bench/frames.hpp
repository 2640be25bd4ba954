#pragma once
// The daemon's side of the socket in the benchmarks: frames written and read with plain blocking
// calls, as a second implementation beside the program's own.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skiv::bench {

// An 8-byte little-endian length, then the payload.
inline std::string frame(std::string_view payload) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(payload.size() >> (8 * i));
    out += payload;
    return out;
}

inline bool read_exact(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const auto k = ::read(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto k = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (k <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(k));
    }
    return true;
}

// The next frame's payload; nothing once the stream ends.
inline std::optional<std::string> read_frame(int fd) {
    char head[8];
    if (!read_exact(fd, head, 8)) return std::nullopt;
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(head[i]);
    std::string payload(n, '\0');
    if (!read_exact(fd, payload.data(), n)) return std::nullopt;
    return payload;
}

}  // namespace skiv::bench
