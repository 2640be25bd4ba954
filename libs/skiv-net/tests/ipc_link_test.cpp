// Connecting and framing over real Unix sockets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_files/capture.hpp"
#include "skiv-net/ipc.hpp"

namespace fs = std::filesystem;
using namespace skiv::net;

namespace {

// Creates a fresh directory from the template and removes it, with everything in it, on
// destruction. The short /tmp prefix keeps socket paths within sun_path.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = "/tmp/skiv-net-XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Runs one awaitable to completion on `io` and returns its value.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    // Spawns the task detached and drives io until no work is left. restart() is needed because io
    // is reused and a context that ran out of work stays stopped. *out is read unchecked, so the
    // task must finish inside io.run().
    std::optional<T> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        asio::detached);
    io.restart();
    io.run();
    return std::move(*out);
}

// A listening Unix socket at `path` (plain socket calls; accept is blocking).
struct Listener {
    int fd = -1;
    explicit Listener(const std::string& path) {
        // The socket is blocking and accept is never called. A pending connection in the listen
        // backlog of 4 is enough for connect to succeed.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy leaves out the NUL, and the value-initialized addr already has zeros after the
        // path. bind creates the socket file.
        std::memcpy(addr.sun_path, path.data(), path.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    // Closing does not remove the socket file, and ReportsOsErrors relies on that to get a refused
    // connection.
    ~Listener() { ::close(fd); }
};

std::string fmt_err(const IoError& e) {
    return fmt::format("{}", e);
}

// Produces an 8-byte little-endian length. For n = 3 it yields 03 00 00 00 00 00 00 00, and for
// 512000 (0x7D000) it yields 00 D0 07 00 00 00 00 00.
std::vector<std::uint8_t> frame_head(std::uint64_t n) {
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return out;
}

class FramePair : public ::testing::Test {
  protected:
    // `ours` is read or written by the code under test; `peer` is a blocking plain socket.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // ours takes ownership of fds[0] through asio, and peer keeps fds[1] as a raw blocking
        // descriptor.
        ours.emplace(io, asio::local::stream_protocol(), fds[0]);
        peer = fds[1];
    }
    void TearDown() override {
        // peer is -1 once it has been handed to the writer or closed by a test, so it is closed at
        // most once.
        if (peer >= 0) ::close(peer);
        // The writer must be joined before destruction, or std::thread's destructor terminates the
        // program.
        if (writer.joinable()) writer.join();
    }
    // Writes the bytes from another thread (they may exceed the socket buffer), then closes.
    void peer_sends_and_closes(std::vector<std::uint8_t> bytes) {
        // std::exchange moves the descriptor into the thread and leaves peer at -1. MSG_NOSIGNAL
        // makes a closed reader return an error instead of raising SIGPIPE. Any error or zero ends
        // the loop, and the close that follows is seen on our side as end of stream.
        writer = std::thread([fd = std::exchange(peer, -1), bytes = std::move(bytes)] {
            std::size_t off = 0;
            while (off < bytes.size()) {
                const auto n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    // Reads until the peer end closes or fails. Input past 1 MiB is not read, because a full
    // buffer makes the read length zero and read then returns 0 and ends the loop.
    std::vector<std::uint8_t> peer_reads_all() {
        std::vector<std::uint8_t> got(1 << 20);
        std::size_t off = 0;
        for (ssize_t n; (n = ::read(peer, got.data() + off, got.size() - off)) > 0;) off += n;
        got.resize(off);
        return got;
    }

    // io is declared before ours because ours is built on it. Members are destroyed in reverse
    // order, so ours goes first.
    asio::io_context io;
    std::optional<IpcStream> ours;
    int peer = -1;
    std::thread writer;
    // Collects log lines for the fixture's life, so a test can assert exactly what was logged.
    skiv::log::CaptureSink log;
};

}  // namespace

// Setting the variable makes the name flat, so the client reaches tmp/skiv_service, where the
// listener is bound. The flag checks confirm SOCK_NONBLOCK and SOCK_CLOEXEC took effect.
TEST(ConnectIpcSocket, ConnectsAndLogs) {
    TempDir tmp;
    ::setenv("RUNTIME_DIRECTORY", tmp.path.c_str(), 1);
    const std::string path = (tmp.path / "skiv_service").string();
    Listener listener(path);
    skiv::log::CaptureSink log;
    asio::io_context io;

    auto stream = run(io, connect_ipc_socket(io.get_executor(), "skiv_service"));
    ASSERT_TRUE(stream.ok()) << fmt_err(stream.error());
    const int fd = stream->native_handle();
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The target, key order and quoting of the log line are compared exactly.
    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                               "INFO skiv_net::ipc: Connected to ipc socket name=\"skiv_service\" "
                               "path=\"{}\"",
                               path)});
}

TEST(ConnectIpcSocket, ReportsOsErrors) {
    TempDir tmp;
    ::setenv("RUNTIME_DIRECTORY", tmp.path.c_str(), 1);
    asio::io_context io;

    // No socket file exists yet, so connect fails with the OS not-found error in the Os shape.
    auto missing = run(io, connect_ipc_socket(io.get_executor(), "skiv_service"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(fmt_err(missing.error()),
              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");

    // A socket file whose listener is gone.
    { Listener gone((tmp.path / "skiv_service").string()); }
    // The listener's scope has ended, leaving a bound file with nothing listening, so the connect
    // is refused rather than not found.
    auto refused = run(io, connect_ipc_socket(io.get_executor(), "skiv_service"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(fmt_err(refused.error()),
              "Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }");
}

TEST(ConnectIpcSocket, PathLengthLimit) {
    TempDir tmp;
    ::setenv("RUNTIME_DIRECTORY", tmp.path.c_str(), 1);
    // base counts the directory plus its separating slash. A name of 107 - base bytes then gives a
    // full path of exactly 107 bytes; for example, a 20-byte directory gives base 21 and an
    // 86-byte name.
    const std::size_t base = tmp.path.string().size() + 1;
    ASSERT_LT(base, 100u);
    const std::string longest(107 - base, 'a');  // path of 107 bytes: still usable
    Listener listener((tmp.path / longest).string());
    skiv::log::CaptureSink log;
    asio::io_context io;

    auto ok = run(io, connect_ipc_socket(io.get_executor(), longest));
    EXPECT_TRUE(ok.ok()) << fmt_err(ok.error());

    // One more byte makes 108, which is refused before any socket exists, so only the first
    // attempt logs.
    auto too_long = run(io, connect_ipc_socket(io.get_executor(), longest + "b"));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(fmt_err(too_long.error()),
              "Custom { kind: InvalidInput, error: \"path must be shorter than SUN_LEN\" }");
    EXPECT_EQ(log.count("Connected to ipc socket"), 1u);
}

TEST_F(FramePair, ReadsFramesUpToTheBufferSize) {
    std::vector<std::uint8_t> bytes;
    // Sends frames of 512000, 3 and 0 bytes, with payload byte i set to i*7 truncated to 8 bits.
    // The first frame exactly fills the 512000-byte buffer, and for the 3-byte frame buffer[2] is
    // 14.
    for (std::size_t n : {std::size_t{512000}, std::size_t{3}, std::size_t{0}}) {
        auto head = frame_head(n);
        bytes.insert(bytes.end(), head.begin(), head.end());
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    }
    peer_sends_and_closes(bytes);
    IpcReadHalf half = split_ipc_stream(std::move(*ours)).first;
    std::vector<std::uint8_t> buffer(512000);

    auto big = run(io, read_framed_message(half, buffer));
    ASSERT_TRUE(big.ok()) << fmt_err(big.error());
    ASSERT_EQ(*big, 512000u);
    EXPECT_EQ(buffer[511999], static_cast<std::uint8_t>(511999 * 7));
    auto small = run(io, read_framed_message(half, buffer));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(*small, 3u);
    EXPECT_EQ(buffer[2], 14);
    // An empty frame and the end of the stream both read as 0.
    EXPECT_EQ(*run(io, read_framed_message(half, buffer)), 0u);
    EXPECT_EQ(*run(io, read_framed_message(half, buffer)), 0u);
    // Neither the empty frame nor the end of stream produces a log line.
    EXPECT_EQ(log.lines().size(), 0u);
}

// Frames of many sizes back to back: small ones come many to a read, and lengths and payloads
// fall across the edges of what one read brings.
TEST_F(FramePair, ReadsARunOfFramesOfMixedSizes) {
    // The first frame ends 3 bytes before the first read does, which cuts the next length.
    std::vector<std::size_t> sizes{ipc_read_ahead_size - 8 - 3};
    // Sizes run from 1 to 251 as i*37 mod 251 + 1. For example, i = 1 gives 38 and i = 7 gives 259
    // mod 251 + 1 = 9, so many frames fit in one read.
    for (std::size_t i = 1; i <= 600; ++i) sizes.push_back(i * 37 % 251 + 1);
    // Sizes around 64 KiB and 128 KiB and larger, mixed with tiny ones, so lengths and payloads
    // land at varied offsets within reads.
    for (std::size_t n : {65535u, 65536u, 65537u, 7u, 200000u, 1u, 131072u}) sizes.push_back(n);
    // Sizes run from 1 to 4099; for example, i = 1 gives 54.
    for (std::size_t i = 1; i <= 300; ++i) sizes.push_back(i * 53 % 4099 + 1);
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        auto head = frame_head(sizes[k]);
        bytes.insert(bytes.end(), head.begin(), head.end());
        // Byte i of frame k is k*31 + i truncated, so a frame that is shifted or out of order
        // fails at that frame's index.
        for (std::size_t i = 0; i < sizes[k]; ++i)
            bytes.push_back(static_cast<std::uint8_t>(k * 31 + i));
    }
    // Enough is in the socket before the first read for that read to fill the read-ahead.
    const std::size_t first = ipc_read_ahead_size + 16;
    // This blocking send runs on the test thread before any read. The first read therefore finds
    // at least ipc_read_ahead_size bytes waiting, and the writer thread sends the rest.
    ASSERT_EQ(::send(peer, bytes.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
    peer_sends_and_closes(std::vector<std::uint8_t>(bytes.begin() + first, bytes.end()));
    IpcReadHalf half = split_ipc_stream(std::move(*ours)).first;
    std::vector<std::uint8_t> buffer(512000);

    for (std::size_t k = 0; k < sizes.size(); ++k) {
        auto got = run(io, read_framed_message(half, buffer));
        ASSERT_TRUE(got.ok()) << fmt_err(got.error());
        ASSERT_EQ(*got, sizes[k]) << "frame " << k;
        for (std::size_t i = 0; i < sizes[k]; ++i)
            ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(k * 31 + i)) << "frame " << k;
    }
    EXPECT_EQ(*run(io, read_framed_message(half, buffer)), 0u);
}

TEST_F(FramePair, RefusesAFrameOneByteTooLong) {
    // The frame is one byte over the 512000-byte buffer, and the payload is sent in full, so the
    // refusal is not caused by a short stream.
    auto bytes = frame_head(512001);
    bytes.resize(8 + 512001, 'x');
    peer_sends_and_closes(bytes);
    IpcReadHalf half = split_ipc_stream(std::move(*ours)).first;
    std::vector<std::uint8_t> buffer(512000);

    auto got = run(io, read_framed_message(half, buffer));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(
        fmt_err(got.error()),
        "Custom { kind: Other, error: \"The client received a unexpected large response over "
        "IPC. If records are being fetched via CLI, it is recommended you reduce the page size "
        "using the --per-page flag.\" }");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ERROR skiv_net::ipc: Received too big ipc message length=512001"});
    // ours was moved from, so resetting it closes nothing. Dropping the half releases the shared
    // stream.
    ours.reset();
    half = IpcReadHalf(nullptr);  // close our end so the peer's writer stops
}

TEST_F(FramePair, CloseInsideTheLengthIsACleanEnd) {
    // Only three of the eight length bytes arrive before the close, and the read reports 0 rather
    // than an error.
    peer_sends_and_closes({5, 0, 0});
    IpcReadHalf half = split_ipc_stream(std::move(*ours)).first;
    std::vector<std::uint8_t> buffer(64);
    auto got = run(io, read_framed_message(half, buffer));
    ASSERT_TRUE(got.ok()) << fmt_err(got.error());
    EXPECT_EQ(*got, 0u);
}

TEST_F(FramePair, CloseInsideThePayloadIsEarlyEof) {
    // The length announces 10 bytes but only 3 arrive before the close.
    auto bytes = frame_head(10);
    bytes.insert(bytes.end(), {'{', '"', 'a'});
    peer_sends_and_closes(bytes);
    IpcReadHalf half = split_ipc_stream(std::move(*ours)).first;
    std::vector<std::uint8_t> buffer(64);
    auto got = run(io, read_framed_message(half, buffer));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(fmt_err(got.error()), "Custom { kind: UnexpectedEof, error: \"early eof\" }");
}

TEST_F(FramePair, WritesOneFramePerMessage) {
    IpcWriteHalf half = split_ipc_stream(std::move(*ours)).second;
    const std::string a = "{\"id\":1}";
    const std::vector<std::uint8_t> big(300000, 'z');  // more than one socket write
    // The peer is read on another thread at the same time, because the 300000-byte frame may not
    // fit in the socket buffer. Each message is expected as its 8-byte length followed by its
    // payload, with nothing between frames.
    std::thread reader([&] {
        auto got = peer_reads_all();
        std::vector<std::uint8_t> want = frame_head(a.size());
        want.insert(want.end(), a.begin(), a.end());
        auto head = frame_head(big.size());
        want.insert(want.end(), head.begin(), head.end());
        want.insert(want.end(), big.begin(), big.end());
        EXPECT_EQ(got, want);
    });
    const std::span<const std::uint8_t> small(reinterpret_cast<const std::uint8_t*>(a.data()),
                                              a.size());
    EXPECT_TRUE(run(io, write_framed_message(half, small)).ok());
    EXPECT_TRUE(run(io, write_framed_message(half, big)).ok());
    // Dropping both owners closes the socket, so peer_reads_all sees end of stream and the reader
    // can be joined.
    half = IpcWriteHalf(nullptr);
    ours.reset();
    reader.join();
}

TEST_F(FramePair, WriteToAClosedPeerFails) {
    ::close(std::exchange(peer, -1));
    // The peer closed first, so the send fails with EPIPE, and the error keeps both its kind and
    // its raw code.
    IpcWriteHalf half = split_ipc_stream(std::move(*ours)).second;
    const std::vector<std::uint8_t> payload(16, 'x');
    auto got = run(io, write_framed_message(half, payload));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), ErrorKind::BrokenPipe);
    EXPECT_EQ(got.error().raw_os_error(), EPIPE);
}

namespace {

// A stream whose first `failures` writes fail with ENOBUFS; later writes take everything.
struct FullBufferStream {
    using executor_type = asio::any_io_executor;
    // Provides just the executor and async_write_some that write_frame uses on a stream.
    executor_type ex;
    int failures;
    std::vector<std::uint8_t> written;

    executor_type get_executor() { return ex; }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
            [this, buffers](auto handler) {
                std::error_code ec;
                std::size_t n = 0;
                if (failures > 0) {
                    --failures;
                    // A failing write reports ENOBUFS in the system category with 0 bytes written.
                    ec = std::error_code(ENOBUFS, std::system_category());
                } else {
                    n = asio::buffer_size(buffers);
                    const auto* p = static_cast<const std::uint8_t*>(asio::buffer(buffers).data());
                    written.insert(written.end(), p, p + n);
                }
                // The handler is posted rather than called inline, so completion runs later on io,
                // as it would for a real socket.
                asio::post(ex, [h = std::move(handler), ec, n]() mutable { h(ec, n); });
            },
            token);
    }
};

}  // namespace

// With five failures and then success, the whole frame arrives and five back-off lines are logged.
// The elapsed time is checked against a floor of 310 ms.
TEST(WriteFrame, BacksOffOnFullBuffers) {
    skiv::log::CaptureSink log;
    asio::io_context io;
    const std::vector<std::uint8_t> payload{'h', 'i'};

    FullBufferStream five{io.get_executor(), 5, {}};
    const auto start = std::chrono::steady_clock::now();
    auto sent = run(io, skiv::net::write_frame(five, payload));
    const auto paused = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(sent.ok()) << fmt_err(sent.error());
    // The leading 2 is the little-endian length of the two-byte payload.
    EXPECT_EQ(five.written, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'}));
    EXPECT_EQ(log.count("DEBUG skiv_net::ipc: IPC pipe full; backing off"), 5u);
    EXPECT_GE(paused, std::chrono::milliseconds(310));

    log.clear();
    FullBufferStream six{io.get_executor(), 6, {}};
    // The sixth ENOBUFS is returned as the error after five back-offs, and nothing is written.
    auto failed = run(io, skiv::net::write_frame(six, payload));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().raw_os_error(), ENOBUFS);
    EXPECT_EQ(log.count("IPC pipe full; backing off"), 5u);
    EXPECT_TRUE(six.written.empty());
}
