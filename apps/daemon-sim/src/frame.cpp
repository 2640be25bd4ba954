/*
 * Builds and splits length-prefixed frames, which are an 8-byte little-endian length followed by
 * the payload. FrameReader keeps all fed bytes in buffer_, and next takes one whole frame off its
 * front.
 */
#include "frame.hpp"

namespace skiv::sim {

std::string encode_frame(std::string_view payload) {
    std::string frame(8 + payload.size(), '\0');
    std::uint64_t n = payload.size();
    // Byte i holds bits 8i to 8i+7, so a 5-byte payload starts 05 00 00 00 00 00 00 00.
    for (std::size_t i = 0; i < 8; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    frame.replace(8, payload.size(), payload);
    return frame;
}

FrameReader::Next FrameReader::next(std::string& payload, std::uint64_t& length) {
    if (buffer_.size() < 8) return Next::need_more;
    length = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        length |= static_cast<std::uint64_t>(static_cast<unsigned char>(buffer_[i])) << (8 * i);
    }
    // This is checked before waiting for the body, so an oversized announcement is reported at
    // once and buffer_ is left unchanged.
    if (length > max_payload) return Next::too_big;
    if (buffer_.size() < 8 + length) return Next::need_more;
    payload.assign(buffer_, 8, length);
    buffer_.erase(0, 8 + length);
    return Next::frame;
}

}  // namespace skiv::sim
