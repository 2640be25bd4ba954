// The frame reader over arbitrary bytes, delivered in small pieces: every frame it returns must be
// the one a plain reading of the input finds, and it must stop where the input runs out.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "skiv-net/ipc.hpp"

namespace {

// An AsyncReadStream over a byte block that hands out at most `chunk` bytes per read.
struct MemoryStream {
    using executor_type = asio::any_io_executor;
    executor_type ex;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t chunk;
    std::size_t pos = 0;

    executor_type get_executor() { return ex; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
            [this, buffers](auto handler) {
                const std::size_t want = std::min(chunk, size - pos);
                const std::size_t n = asio::buffer_copy(buffers, asio::buffer(data + pos, want));
                pos += n;
                std::error_code ec;
                if (n == 0 && asio::buffer_size(buffers) > 0) ec = asio::error::eof;
                asio::post(ex, [h = std::move(handler), ec, n]() mutable { h(ec, n); });
            },
            token);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t chunk = (data[0] & 15) + 1;
    const std::size_t limit = 64;
    data += 1;
    size -= 1;

    asio::io_context io;
    MemoryStream stream{io.get_executor(), data, size, chunk};
    std::vector<std::uint8_t> buffer(limit);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            std::size_t at = 0;  // where the next frame begins in the input
            for (;;) {
                auto got = co_await skiv::net::read_frame(stream, std::span(buffer));
                if (size - at < 8) {
                    // A short or missing length is a clean end.
                    if (!got.ok() || *got != 0) std::abort();
                    co_return;
                }
                std::uint64_t n = 0;
                for (int i = 7; i >= 0; --i) n = (n << 8) | data[at + i];
                if (n > limit) {
                    if (got.ok()) std::abort();
                    co_return;
                }
                if (n > size - at - 8) {
                    if (got.ok() || got.error().kind() != skiv::net::ErrorKind::UnexpectedEof)
                        std::abort();
                    co_return;
                }
                if (!got.ok() || *got != n) std::abort();
                if (n > 0 && std::memcmp(buffer.data(), data + at + 8, n) != 0) std::abort();
                at += 8 + n;
                if (n == 0) co_return;  // an empty frame reads as the end
            }
        },
        asio::detached);
    io.run();
    return 0;
}
