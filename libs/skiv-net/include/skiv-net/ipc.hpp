#pragma once
// The daemon's Unix-domain socket: where it is, connecting to it, and the frames on it.
// A frame is an 8-byte little-endian payload length followed by that many bytes of JSON.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "log_files/log.hpp"
#include "skiv-net/io_error.hpp"

namespace skiv::net {

inline constexpr std::string_view ipc_log_target = "skiv_net::ipc";
inline constexpr std::string_view too_big_message_text =
    "The client received a unexpected large response over IPC. If records are being fetched via "
    "CLI, it is recommended you reduce the page size using the --per-page flag.";

using IpcStream = asio::local::stream_protocol::socket;

// RUNTIME_DIRECTORY when it is valid UTF-8 and names a directory (links followed), else "/run".
std::filesystem::path runtime_directory();
// "skiv_service" when RUNTIME_DIRECTORY is set to valid UTF-8, else "orvanta-skiv/skiv_service".
std::string ipc_socket_name();
// runtime_directory() joined with the name.
std::filesystem::path ipc_socket_path(std::string_view name);

// Connects a non-blocking, close-on-exec Unix stream socket, bound to `executor`, to the socket
// of that name under runtime_directory().
asio::awaitable<Result<IpcStream, IoError>> connect_ipc_socket(asio::any_io_executor executor,
                                                               std::string name);

// The two halves share the one socket; it closes when both are gone. A read and a write may be
// in flight at the same time, but like the socket itself both halves must be driven from one
// strand.
class IpcReadHalf {
  public:
    explicit IpcReadHalf(std::shared_ptr<IpcStream> s) : stream_(std::move(s)) {}
    IpcStream& stream() { return *stream_; }

  private:
    std::shared_ptr<IpcStream> stream_;
};

class IpcWriteHalf {
  public:
    explicit IpcWriteHalf(std::shared_ptr<IpcStream> s) : stream_(std::move(s)) {}
    IpcStream& stream() { return *stream_; }

  private:
    std::shared_ptr<IpcStream> stream_;
};

std::pair<IpcReadHalf, IpcWriteHalf> split_ipc_stream(IpcStream stream);

// Reads one frame into the start of `buffer` and returns its payload length; 0 when the stream
// ends before a whole length has come (or the frame is empty).
template <class AsyncReadStream>
asio::awaitable<Result<std::size_t, IoError>> read_frame(AsyncReadStream& stream,
                                                         std::span<std::uint8_t> buffer) {
    using asio::experimental::as_tuple;
    std::uint8_t head[8];
    auto [ec, got] =
        co_await asio::async_read(stream, asio::buffer(head), as_tuple(asio::use_awaitable));
    (void)got;
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Err{IoError::from(ec)};

    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | head[i];
    if (length > buffer.size()) {
        log::error(ipc_log_target, "Received too big ipc message", log::kv("length", length));
        co_return Err{IoError::custom(ErrorKind::Other, std::string(too_big_message_text))};
    }
    if (length == 0) co_return std::size_t{0};

    auto [ec2, n] = co_await asio::async_read(stream, asio::buffer(buffer.data(), length),
                                              as_tuple(asio::use_awaitable));
    (void)n;
    if (ec2 == asio::error::eof)
        co_return Err{IoError::custom(ErrorKind::UnexpectedEof, "early eof")};
    if (ec2) co_return Err{IoError::from(ec2)};
    co_return static_cast<std::size_t>(length);
}

// Writes one frame from a single block. A full socket buffer (ENOBUFS) is waited out with up to
// five pauses of 10, 20, 40, 80 and 160 ms before the error is returned.
template <class AsyncWriteStream>
asio::awaitable<Result<Ok, IoError>> write_frame(AsyncWriteStream& stream,
                                                 std::span<const std::uint8_t> payload) {
    using asio::experimental::as_tuple;
    std::vector<std::uint8_t> block(payload.size() + 8);
    std::uint64_t length = payload.size();
    for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!payload.empty()) std::memcpy(block.data() + 8, payload.data(), payload.size());

    std::size_t written = 0;
    unsigned pauses = 0;
    while (written < block.size()) {
        auto [ec, n] = co_await stream.async_write_some(
            asio::buffer(block.data() + written, block.size() - written),
            as_tuple(asio::use_awaitable));
        written += n;
        if (!ec && n == 0)
            co_return Err{IoError::custom(ErrorKind::WriteZero, "failed to write whole buffer")};
        if (!ec) continue;
        if (is_os_error(ec) && ec.value() == ENOBUFS && pauses < 5) {
            log::debug(ipc_log_target, "IPC pipe full; backing off");
            asio::steady_timer timer(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(10u << pauses));
            ++pauses;
            auto [wait_ec] = co_await timer.async_wait(as_tuple(asio::use_awaitable));
            if (wait_ec) co_return Err{IoError::from(wait_ec)};
            continue;
        }
        co_return Err{IoError::from(ec)};
    }
    // A socket has nothing to flush.
    co_return Ok{};
}

inline asio::awaitable<Result<std::size_t, IoError>> read_framed_message(
    IpcReadHalf& half, std::span<std::uint8_t> buffer) {
    return read_frame(half.stream(), buffer);
}

inline asio::awaitable<Result<Ok, IoError>> write_framed_message(
    IpcWriteHalf& half, std::span<const std::uint8_t> payload) {
    return write_frame(half.stream(), payload);
}

}  // namespace skiv::net
