#pragma once
// The daemon's Unix-domain socket: where it is, connecting to it, and the frames on it.
// A frame is an 8-byte little-endian payload length followed by that many bytes of JSON.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/completion_condition.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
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

#include "core/result.hpp"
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

// Bytes taken from the stream ahead of the frames that use them: one read can bring a whole frame,
// or a run of frames, instead of two reads per frame. The storage is allocated on first use.
class ReadAhead {
  public:
    explicit ReadAhead(std::size_t capacity) : capacity_(capacity) {}

    const std::uint8_t* data() const { return storage_.get() + begin_; }
    std::size_t size() const { return end_ - begin_; }
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // The free room behind the held bytes, which are first moved to the front.
    asio::mutable_buffer room() {
        // Not zero-filled: only bytes that a read has put there are ever looked at.
        if (!storage_) storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
        if (begin_ > 0) {
            std::memmove(storage_.get(), data(), size());
            end_ -= begin_;
            begin_ = 0;
        }
        return asio::buffer(storage_.get() + end_, capacity_ - end_);
    }
    void commit(std::size_t n) { end_ += n; }

  private:
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

inline constexpr std::size_t ipc_read_ahead_size = 64 * 1024;

// The two halves share the one socket; it closes when both are gone. A read and a write may be
// in flight at the same time, but like the socket itself both halves must be driven from one
// strand.
class IpcReadHalf {
  public:
    explicit IpcReadHalf(std::shared_ptr<IpcStream> s) : stream_(std::move(s)) {}
    IpcStream& stream() { return *stream_; }
    ReadAhead& ahead() { return ahead_; }

  private:
    std::shared_ptr<IpcStream> stream_;
    ReadAhead ahead_{ipc_read_ahead_size};
};

class IpcWriteHalf {
  public:
    explicit IpcWriteHalf(std::shared_ptr<IpcStream> s) : stream_(std::move(s)) {}
    IpcStream& stream() { return *stream_; }
    // Reused for every frame, so that writing one allocates nothing once it has grown.
    std::vector<std::uint8_t>& block() { return block_; }

  private:
    std::shared_ptr<IpcStream> stream_;
    std::vector<std::uint8_t> block_;
};

std::pair<IpcReadHalf, IpcWriteHalf> split_ipc_stream(IpcStream stream);

// Reads one frame into the start of `buffer` and returns its payload length; 0 when the stream
// ends before a whole length has come (or the frame is empty). Bytes read past the frame stay in
// `ahead` for the next call; a payload longer than what is held is finished straight into
// `buffer`, so nothing is read past a long frame.
template <class AsyncReadStream>
asio::awaitable<Result<std::size_t, IoError>> read_frame(AsyncReadStream& stream, ReadAhead& ahead,
                                                         std::span<std::uint8_t> buffer) {
    using asio::experimental::as_tuple;
    if (ahead.size() < 8) {
        auto [ec, n] = co_await asio::async_read(stream, ahead.room(),
                                                 asio::transfer_at_least(8 - ahead.size()),
                                                 as_tuple(asio::use_awaitable));
        ahead.commit(n);
        if (ec == asio::error::eof) co_return std::size_t{0};
        if (ec) co_return Err{IoError::from(ec)};
    }

    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | ahead.data()[i];
    ahead.consume(8);
    if (length > buffer.size()) {
        log::error(ipc_log_target, "Received too big ipc message", log::kv("length", length));
        co_return Err{IoError::custom(ErrorKind::Other, std::string(too_big_message_text))};
    }
    if (length == 0) co_return std::size_t{0};

    const std::size_t held = std::min<std::size_t>(ahead.size(), length);
    std::memcpy(buffer.data(), ahead.data(), held);
    ahead.consume(held);
    if (held < length) {
        auto [ec, n] =
            co_await asio::async_read(stream, asio::buffer(buffer.data() + held, length - held),
                                      as_tuple(asio::use_awaitable));
        (void)n;
        if (ec == asio::error::eof)
            co_return Err{IoError::custom(ErrorKind::UnexpectedEof, "early eof")};
        if (ec) co_return Err{IoError::from(ec)};
    }
    co_return static_cast<std::size_t>(length);
}

// The same, reading nothing past the frame.
template <class AsyncReadStream>
asio::awaitable<Result<std::size_t, IoError>> read_frame(AsyncReadStream& stream,
                                                         std::span<std::uint8_t> buffer) {
    ReadAhead length_only(8);
    co_return co_await read_frame(stream, length_only, buffer);
}

// Writes what the socket takes at once, without suspending: a frame that fits leaves without a
// trip through the executor. 0 when nothing could be written; the asynchronous write then takes
// over and meets any error itself.
inline std::size_t write_now(IpcStream& stream, asio::const_buffer bytes) {
    std::error_code ec;
    if (!stream.non_blocking()) stream.non_blocking(true, ec);
    if (ec) return 0;
    return stream.write_some(bytes, ec);
}
template <class AsyncWriteStream>
std::size_t write_now(AsyncWriteStream&, asio::const_buffer) {
    return 0;
}

// Writes one frame from a single block, built in `block` (its storage is reused from call to
// call). A full socket buffer (ENOBUFS) is waited out with up to five pauses of 10, 20, 40, 80 and
// 160 ms before the error is returned.
template <class AsyncWriteStream>
asio::awaitable<Result<Ok, IoError>> write_frame(AsyncWriteStream& stream,
                                                 std::span<const std::uint8_t> payload,
                                                 std::vector<std::uint8_t>& block) {
    using asio::experimental::as_tuple;
    block.resize(payload.size() + 8);
    std::uint64_t length = payload.size();
    for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(length >> (8 * i));
    if (!payload.empty()) std::memcpy(block.data() + 8, payload.data(), payload.size());

    std::size_t written = write_now(stream, asio::buffer(block));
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

template <class AsyncWriteStream>
asio::awaitable<Result<Ok, IoError>> write_frame(AsyncWriteStream& stream,
                                                 std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> block;
    co_return co_await write_frame(stream, payload, block);
}

inline asio::awaitable<Result<std::size_t, IoError>> read_framed_message(
    IpcReadHalf& half, std::span<std::uint8_t> buffer) {
    return read_frame(half.stream(), half.ahead(), buffer);
}

inline asio::awaitable<Result<Ok, IoError>> write_framed_message(
    IpcWriteHalf& half, std::span<const std::uint8_t> payload) {
    return write_frame(half.stream(), payload, half.block());
}

}  // namespace skiv::net
