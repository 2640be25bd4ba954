// The daemon link: a request round trip through IpcClient against an in-process daemon, beside a
// bare socket ping-pong of frames of the same size (the floor); status pushes decoded and
// dispatched, beside reading and decoding the same frames on one thread.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../frames.hpp"
#include "runtime.hpp"
#include "skiv-ipc/client.hpp"
#include "skiv-ipc/proto.hpp"

namespace {

using namespace skiv::ipc;

const std::string request_json =
    R"({"id":"6a1f0a4e-2b7c-4d8e-9f10-1a2b3c4d5e6f","request":"get_daemon_status"})";
const std::string status_push = R"({"id":null,"response":{"status":"Connected"}})";

using skiv::bench::frame;
using skiv::bench::read_frame;
using skiv::bench::write_all;

// A lost reply or push must fail the case, not hang the run: every wait is bounded far above
// what a batch takes even on a loaded machine.
constexpr auto answer_bound = std::chrono::seconds(30);

// Counts answers from the link's threads; the waiter wakes once `target` is reached or the bound
// passes. Declared before the Link so that it outlives any callback still running as the link ends.
class AnswerCount {
  public:
    // `every`: wake the waiter at every n-th answer only.
    explicit AnswerCount(std::int64_t every = 1) : every_(every) {}

    void add() {
        {
            std::lock_guard lock(mutex_);
            if (++count_ % every_ != 0) return;
        }
        // Woken outside the lock, so that the waiter does not wake only to block on it.
        cv_.notify_one();
    }

    bool wait_for(std::int64_t target) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, answer_bound, [&] { return count_ >= target; });
    }

    std::int64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    const std::int64_t every_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::int64_t count_ = 0;
};

std::string lost_text(const char* what, std::int64_t got, std::int64_t want) {
    return std::to_string(got) + " of " + std::to_string(want) + " " + what + " arrived within " +
           std::to_string(answer_bound.count()) + " s";
}

// Answers every request with a success status under the request's id, until the stream ends.
void echo_daemon(int fd) {
    while (auto request = read_frame(fd)) {
        const std::string id = request->substr(7, 36);
        if (!write_all(fd, frame(R"({"id":")" + id + R"(","response":{"ipc_status":"success"}})")))
            break;
    }
}

// A daemon's listening socket in a temporary RUNTIME_DIRECTORY.
struct Listener {
    std::filesystem::path dir;
    int fd = -1;
    Listener() {
        std::string tmpl = "/tmp/skiv-bench-XXXXXX";
        dir = ::mkdtemp(tmpl.data());
        ::setenv("RUNTIME_DIRECTORY", dir.c_str(), 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir / "skiv_service").string();
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0)
            std::abort();
    }
    ~Listener() {
        ::close(fd);
        std::filesystem::remove_all(dir);
    }
};

// A connected IpcClient on a pool of `threads` workers, and the daemon's end of its connection.
// One worker shows the client's own cost; on the program's pool the hand-offs between workers
// show as well.
struct Link {
    Listener listener;
    asio::thread_pool workers;
    asio::io_context io;
    std::optional<IpcClient> client;
    int daemon_fd = -1;

    explicit Link(std::size_t threads = 1) : workers(threads) {
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                auto made = co_await new_ipc_client(workers.get_executor(), "skiv_service");
                if (!made.ok()) std::abort();
                client.emplace(std::move(made).value());
            },
            asio::detached);
        io.run();
        daemon_fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~Link() {
        client.reset();
        ::shutdown(daemon_fd, SHUT_RDWR);
        workers.join();
        ::close(daemon_fd);
    }
};

void round_trip(benchmark::State& state, std::size_t threads) {
    AnswerCount answered;
    Link link(threads);
    std::thread daemon(echo_daemon, link.daemon_fd);
    std::int64_t sent = 0;
    for (auto _ : state) {
        ++sent;
        send_request(*link.client,
                     Callback::make<CallbackKind::IpcStatus>([&](IpcStatus) { answered.add(); }),
                     IpcRequest::make<IpcRequest::Kind::GetDaemonStatus>());
        if (!answered.wait_for(sent)) {
            state.SkipWithError(lost_text("replies", answered.count(), sent).c_str());
            break;
        }
    }
    ::shutdown(link.daemon_fd, SHUT_RDWR);
    daemon.join();
}

void round_trip_ours(benchmark::State& state) {
    round_trip(state, 1);
}

void round_trip_app_pool_ours(benchmark::State& state) {
    round_trip(state, skiv::gui::link_worker_threads);
}

// The round trip by pool size, to choose the program's.
void round_trip_pool_size(benchmark::State& state) {
    round_trip(state, static_cast<std::size_t>(state.range(0)));
}

void round_trip_bare_socket(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::thread daemon(echo_daemon, fds[1]);
    const std::string request = frame(request_json);
    for (auto _ : state) {
        if (!write_all(fds[0], request)) std::abort();
        auto reply = read_frame(fds[0]);
        benchmark::DoNotOptimize(reply);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    daemon.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

constexpr int pushes_per_batch = 1000;

void status_push_ours(benchmark::State& state) {
    AnswerCount seen(pushes_per_batch);
    Link link;
    set_status_callback(*link.client, [&](skiv::primitives::DaemonStatus) { seen.add(); });
    std::string batch;
    for (int i = 0; i < pushes_per_batch; ++i) batch += frame(status_push);
    std::int64_t want = 0;
    for (auto _ : state) {
        want += pushes_per_batch;
        if (!write_all(link.daemon_fd, batch)) std::abort();
        if (!seen.wait_for(want)) {
            state.SkipWithError(lost_text("pushes", seen.count(), want).c_str());
            break;
        }
    }
    state.SetItemsProcessed(want);
}

// The floor for pushes: one writer keeps the socket full for the whole run, and the reader takes
// 64 KiB at a time, splits the frames where they lie (copying only a frame cut at the end) and
// decodes each as the client must, so that the link is measured against the same work.
void status_push_read_and_decode(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::string batch;
    for (int i = 0; i < pushes_per_batch; ++i) batch += frame(status_push);
    std::thread writer([&] {
        while (write_all(fds[1], batch)) {
        }
    });
    std::vector<char> buffer(64 * 1024);
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t total = 0;
    for (auto _ : state) {
        for (int frames = 0; frames < pushes_per_batch;) {
            if (end - start >= 8) {
                std::uint64_t n = 0;
                for (int i = 7; i >= 0; --i)
                    n = (n << 8) | static_cast<unsigned char>(buffer[start + i]);
                if (end - start - 8 >= n) {
                    auto push = deserialize_ipc_response_wrapper(
                        std::string_view(buffer.data() + start + 8, n));
                    if (!push || push->response.kind() != IpcResponse::Kind::Status) std::abort();
                    benchmark::DoNotOptimize(push);
                    start += 8 + n;
                    ++frames;
                    continue;
                }
            }
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
            const auto k = ::read(fds[0], buffer.data() + end, buffer.size() - end);
            if (k <= 0) std::abort();
            end += static_cast<std::size_t>(k);
        }
        total += pushes_per_batch;
    }
    state.SetItemsProcessed(total);
    // The writer's next send fails once the reading end is shut.
    ::shutdown(fds[0], SHUT_RDWR);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

BENCHMARK(round_trip_ours)->Name("round_trip/ours")->UseRealTime();
BENCHMARK(round_trip_bare_socket)->Name("round_trip/bare_socket")->UseRealTime();
BENCHMARK(round_trip_app_pool_ours)->Name("round_trip_app_pool/ours")->UseRealTime();
BENCHMARK(round_trip_bare_socket)->Name("round_trip_app_pool/bare_socket")->UseRealTime();
BENCHMARK(round_trip_pool_size)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(status_push_ours)->Name("status_push/ours")->UseRealTime();
BENCHMARK(status_push_read_and_decode)->Name("status_push/read_and_decode")->UseRealTime();

BENCHMARK_MAIN();
