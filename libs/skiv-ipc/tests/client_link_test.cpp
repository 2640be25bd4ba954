// The IPC client against an in-test daemon on a real Unix socket.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "log_files/capture.hpp"
#include "skiv-ipc/client.hpp"

namespace fs = std::filesystem;
using namespace skiv::ipc;
using namespace std::chrono_literals;
using skiv::test_support::answer_bound;

namespace {

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        asio::detached);
    io.restart();
    io.run();
    return std::move(*out);
}

// What the client's callbacks saw, from whichever thread they ran on.
class Events {
  public:
    void add(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // Waits (bounded) until n events have come.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, answer_bound, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<std::string> now() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Waits (bounded) until the test holds the only reference left to `token`: the callbacks that
// shared it are released by the client's threads, not leaked.
void wait_until_only_ours(const std::shared_ptr<int>& token) {
    const auto deadline = std::chrono::steady_clock::now() + answer_bound;
    while (token.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

// The daemon's side: a listener in a temporary RUNTIME_DIRECTORY, one connection at a time,
// plain blocking socket calls.
class Daemon {
  public:
    Daemon() {
        std::string tmpl = "/tmp/skiv-ipc-XXXXXX";
        dir_ = ::mkdtemp(tmpl.data());
        ::setenv("RUNTIME_DIRECTORY", dir_.c_str(), 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir_ / "skiv_service").string();
        std::memcpy(addr.sun_path, path.data(), path.size());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~Daemon() {
        close();
        ::close(listener_);
        fs::remove_all(dir_);
    }

    void accept() { conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
    void close() {
        if (conn_ >= 0) ::close(std::exchange(conn_, -1));
    }
    int fd() const { return conn_; }

    void send_raw(const std::string& bytes) {
        ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    static std::string frame(const std::string& payload) {
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(payload.size() >> (8 * i));
        return out + payload;
    }
    void send(const std::string& payload) { send_raw(frame(payload)); }

    // One request frame's JSON; empty at the end of the stream.
    std::string read() {
        std::string head = read_exact(8);
        if (head.size() < 8) return {};
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(head[i]);
        return read_exact(n);
    }
    // n bytes, fewer at the end of the stream.
    std::string read_exact(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const auto k = ::read(conn_, out.data() + got, n - got);
            if (k <= 0) break;
            got += static_cast<std::size_t>(k);
        }
        out.resize(got);
        return out;
    }

  private:
    fs::path dir_;
    int listener_ = -1;
    int conn_ = -1;
};

struct Request {
    std::string id;
    std::string request;
};

Request parse_request(const std::string& json) {
    static const std::regex form(R"re(\{"id":"([0-9a-f-]{36})","request":(.*)\})re");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(json, m, form)) << json;
    return {m[1], m[2]};
}

class ClientLink : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = run(io, new_ipc_client(workers.get_executor(), "skiv_service"));
        ASSERT_TRUE(made.ok()) << fmt::format("{}", made.error());
        client.emplace(std::move(made).value());
        task.emplace(client->task());
        set_updates_callback(
            *client, [this](TransientUpdate u) { events.add(fmt::format("update {}", u)); });
        set_status_callback(*client, [this](skiv::primitives::DaemonStatus s) {
            events.add(fmt::format("status {}", s));
        });
        daemon.accept();
    }
    void TearDown() override {
        client.reset();
        if (task) (void)run(io, task->wait());
        workers.join();
    }

    Callback status_callback(std::string name) {
        return Callback::make<CallbackKind::IpcStatus>(
            [this, name](IpcStatus s) { events.add(fmt::format("{} {}", name, s)); });
    }
    IpcTaskOutcome outcome() { return run(io, task->wait()); }
    static std::string outcome_text(const IpcTaskOutcome& o) {
        if (!o.ok()) return fmt::format("join {}", o.error());
        if (!o.value().ok()) return fmt::format("{}", o.value().error());
        return "ok";
    }

    skiv::log::CaptureSink log;
    Daemon daemon;
    asio::thread_pool workers{2};
    asio::io_context io;
    std::optional<IpcClient> client;
    std::optional<IpcTaskHandle> task;
    Events events;
};

}  // namespace

TEST_F(ClientLink, RequestsGoOutInOrderAndRepliesFindTheirCallbacks) {
    send_request(*client, status_callback("first"),
                 IpcRequest::make<IpcRequest::Kind::GetAppSettings>());
    send_request(*client, status_callback("second"),
                 IpcRequest::make<IpcRequest::Kind::GetDaemonStatus>());
    const Request a = parse_request(daemon.read());
    const Request b = parse_request(daemon.read());
    EXPECT_EQ(a.request, "\"get_app_settings\"");
    EXPECT_EQ(b.request, "\"get_daemon_status\"");
    EXPECT_NE(a.id, b.id);
    for (const auto& r : {a, b}) EXPECT_EQ(r.id[14], '4') << r.id;  // version 4

    // A status push carrying a pending id is a status like any other; the entry stays.
    daemon.send(R"({"id":")" + a.id + R"(","response":{"status":"Connected"}})");
    // An undecodable frame is skipped and the link stays up.
    daemon.send("not json");
    daemon.send(R"({"id":")" + b.id + R"(","response":{"ipc_status":"success"}})");
    daemon.send(R"({"id":")" + a.id + R"(","response":{"ipc_status":"not_authorized"}})");

    EXPECT_EQ(events.wait_for(3), (std::vector<std::string>{"status Connected", "second Success",
                                                            "first NotAuthorized"}));
    EXPECT_EQ(log.count("WARN skiv_ipc::client::client: Error decoding IPC response err="), 1u);
    EXPECT_FALSE(task->finished());
}

TEST_F(ClientLink, UnknownIdGivesUpTheConnection) {
    daemon.send(R"({"id":"8f2c7a52-3d4e-4b1a-9c6d-2e5f7a8b9c0d","response":{"bool":true}})");
    EXPECT_EQ(outcome_text(outcome()),
              "Custom { kind: Other, error: \"Unable to bind command response\" }");
    EXPECT_EQ(events.now(), std::vector<std::string>{"update IpcError"});
    EXPECT_EQ(log.count("ERROR skiv_ipc::client::client: Unable to find callback. This is a bug. "
                        "response=Bool(true)"),
              1u);
    EXPECT_EQ(log.count("WARN skiv_ipc::client::client: IPC task encountered error err=Custom { "
                        "kind: Other, error: \"Unable to bind command response\" }"),
              1u);

    // The writer is gone with the task: a later request fails at once, its callback uncalled.
    send_request(*client, status_callback("late"),
                 IpcRequest::make<IpcRequest::Kind::GetDaemonStatus>());
    EXPECT_EQ(events.now(), (std::vector<std::string>{"update IpcError", "update IpcError"}));
    EXPECT_EQ(
        log.count("WARN skiv_ipc::client::client: Failed to send message, returning IPC Error"),
        1u);
}

TEST_F(ClientLink, DaemonClosingDropsPendingCallbacksUncalled) {
    auto token = std::make_shared<int>(0);
    for (auto name : {"a", "b"}) {
        send_request(*client,
                     Callback::make<CallbackKind::IpcStatus>(
                         [this, token, name](IpcStatus) { events.add(name); }),
                     IpcRequest::make<IpcRequest::Kind::GetDaemonStatus>());
    }
    daemon.read();
    daemon.read();
    EXPECT_TRUE(client->takes_requests());
    daemon.close();

    EXPECT_EQ(outcome_text(outcome()), "ok");
    EXPECT_FALSE(client->takes_requests());
    EXPECT_TRUE(events.now().empty());
    const auto lines = log.lines();
    const auto eof = std::find(lines.begin(), lines.end(),
                               "DEBUG skiv_ipc::client::client: IPC Client reached EOF");
    ASSERT_NE(eof, lines.end());
    EXPECT_NE(std::find(eof, lines.end(), "INFO skiv_ipc::client::client: IPC tasks shutting down"),
              lines.end());
    // Released, not leaked: only our reference is left once the tasks are gone.
    wait_until_only_ours(token);
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(ClientLink, WriteFailureDropsTheFailedRequestAndKeepsTheRestUncalled) {
    // The daemon stops reading: our writes fail while the read side stays open.
    ASSERT_EQ(::shutdown(daemon.fd(), SHUT_RD), 0);
    auto token = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
        send_request(*client, Callback::make<CallbackKind::IpcStatus>([this, token](IpcStatus) {
            events.add("called");
        }),
                     IpcRequest::make<IpcRequest::Kind::GetDaemonStatus>());
    }
    EXPECT_EQ(outcome_text(outcome()),
              "Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }");
    EXPECT_EQ(log.count("WARN skiv_ipc::client::client: IPC task encountered error err=Os { code: "
                        "32, kind: BrokenPipe"),
              1u);
    // The first request's write failed. The others were never written: handed back if they were
    // queued before the failure, refused at once if after it.
    auto unwritten = client->take_unwritten();
    EXPECT_EQ(unwritten.size() + log.count("Failed to send message, returning IPC Error"), 2u);
    unwritten.clear();
    wait_until_only_ours(token);
    EXPECT_EQ(token.use_count(), 1);
    const auto seen = events.now();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "called"), 0);
}

// The daemon half-closes while the writer is inside a long request and three more wait behind it.
// Those three never left: the client hands them back, in order and with their callbacks, and the
// next connection sends them under fresh ids. The long one dies with its connection.
TEST_F(ClientLink, RequestsNeverWrittenAreHandedBackForTheNextConnection) {
    auto token = std::make_shared<int>(0);
    // Far more than the socket holds while the daemon doesn't read.
    send_request(*client, Callback::make<CallbackKind::IpcStatus>([this, token](IpcStatus) {
        events.add("long");
    }),
                 IpcRequest::set_virtual_network(std::string(4 << 20, 'x')));
    for (auto name : {"a", "b", "c"})
        send_request(*client, status_callback(name), IpcRequest::set_virtual_network(name));
    // The long request's first bytes came: the writer has taken it.
    ASSERT_EQ(daemon.read_exact(8).size(), 8u);
    ASSERT_EQ(::shutdown(daemon.fd(), SHUT_WR), 0);
    EXPECT_EQ(outcome_text(outcome()), "ok");

    auto unwritten = client->take_unwritten();
    ASSERT_EQ(unwritten.size(), 3u);
    EXPECT_TRUE(client->take_unwritten().empty());
    wait_until_only_ours(token);
    EXPECT_EQ(token.use_count(), 1);

    daemon.close();
    auto made = run(io, new_ipc_client(workers.get_executor(), "skiv_service"));
    ASSERT_TRUE(made.ok());
    const IpcTaskHandle next_task = made.value().task();
    {
        IpcClient next = std::move(made).value();
        daemon.accept();
        for (auto& r : unwritten) send_request(next, std::move(r.callback), std::move(r.request));
        for (auto name : {"a", "b", "c"}) {
            const Request r = parse_request(daemon.read());
            EXPECT_EQ(r.request, fmt::format(R"({{"set_virtual_network":"{}"}})", name));
            daemon.send(R"({"id":")" + r.id + R"(","response":{"ipc_status":"success"}})");
        }
        EXPECT_EQ(events.wait_for(3),
                  (std::vector<std::string>{"a Success", "b Success", "c Success"}));
    }
    EXPECT_EQ(outcome_text(run(io, next_task.wait())), "ok");
    EXPECT_EQ(log.count("Failed to send message"), 0u);
}

TEST_F(ClientLink, ReadFailuresReportIpcError) {
    // The payload is cut short by the daemon closing.
    daemon.send_raw(Daemon::frame("{\"id\":null,\"response\":{\"bool\":true}}").substr(0, 20));
    daemon.close();
    EXPECT_EQ(outcome_text(outcome()), "Custom { kind: UnexpectedEof, error: \"early eof\" }");
    EXPECT_EQ(events.now(), std::vector<std::string>{"update IpcError"});
    EXPECT_EQ(log.count("WARN skiv_ipc::client::client: Error reading message from IPC client "
                        "e=Custom { kind: UnexpectedEof, error: \"early eof\" }"),
              1u);
}

TEST_F(ClientLink, OversizedFrameEndsTheConnection) {
    std::string head(8, '\0');
    head[0] = static_cast<char>((ipc_read_buffer_size + 1) & 0xff);
    head[1] = static_cast<char>(((ipc_read_buffer_size + 1) >> 8) & 0xff);
    head[2] = static_cast<char>(((ipc_read_buffer_size + 1) >> 16) & 0xff);
    daemon.send_raw(head);
    EXPECT_EQ(outcome().value().error().kind(), skiv::net::ErrorKind::Other);
    EXPECT_EQ(log.count("ERROR skiv_net::ipc: Received too big ipc message length=512001"), 1u);
    EXPECT_EQ(events.now(), std::vector<std::string>{"update IpcError"});
}

TEST_F(ClientLink, DroppingTheClientWindsItsTasksDown) {
    client.reset();
    EXPECT_EQ(outcome_text(outcome()), "ok");
    const auto lines = log.lines();
    const std::vector<std::string> drop = {
        "INFO skiv_ipc::client::client: Dropping IPC Client",
        "DEBUG skiv_ipc::client::client: Setting DNS Log callback",
        "DEBUG skiv_ipc::client::client: Setting status callback",
        "DEBUG skiv_ipc::client::client: Setting updates callback",
    };
    auto at = std::search(lines.begin(), lines.end(), drop.begin(), drop.end());
    ASSERT_NE(at, lines.end()) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_NE(std::find(at, lines.end(), "INFO skiv_ipc::client::client: IPC tasks shutting down"),
              lines.end());
    EXPECT_TRUE(events.now().empty());
    // The connection closes once both halves are gone.
    EXPECT_EQ(daemon.read(), "");
}
