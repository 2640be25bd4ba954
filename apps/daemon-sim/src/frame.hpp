#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skiv::sim {

// The largest payload the program reads; requests above it are refused the same way.
inline constexpr std::size_t max_payload = 512000;

// One frame: the payload length as 8 little-endian bytes, then the payload.
std::string encode_frame(std::string_view payload);

// Cuts frames out of a byte stream that arrives in pieces.
class FrameReader {
  public:
    enum class Next { need_more, frame, too_big };

    void feed(const char* data, std::size_t size) { buffer_.append(data, size); }
    // On `frame` the payload is moved into `payload`; on `too_big` the announced length is in
    // `length` and the stream can't be followed any more.
    Next next(std::string& payload, std::uint64_t& length);

  private:
    std::string buffer_;
};

}  // namespace skiv::sim
