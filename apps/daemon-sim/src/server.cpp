/*
 * Runs the simulator as a single-threaded poll loop. It serves framed JSON clients on the daemon
 * socket and takes line-based control commands from standard input and from an optional owner-only
 * control socket. Client frames are parsed in on_frame, answered by Daemon::handle (or by a
 * reply-next override), and turned into timed deliveries by apply. Delayed replies and connection
 * stages wait in timers_, ordered by time; run_timers fires them after each poll, and the earliest
 * one sets the poll timeout. sequence_generation_ lets a newer sequence, or a status set by hand,
 * void the stages already queued.
 */
#include "server.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

namespace skiv::sim {
namespace {

// Payload text in log lines is cut to this many characters, and "..." is appended.
constexpr std::size_t max_log_payload = 240;

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

std::string shorten(std::string text) {
    if (text.size() > max_log_payload) {
        text.resize(max_log_payload);
        text += "...";
    }
    return text;
}

// Ids are printed only when they are strings; any other JSON prints as "none".
std::string id_text(const Json& id) {
    return id.is_string() ? id.get<std::string>() : "none";
}

// One readable line for a response document: its kind and payload.
std::string describe(const Json& response) {
    // A one-member object such as {"status":"Connected"} is logged as status "Connected"; anything
    // else is logged as its shortened dump.
    if (!response.is_object() || response.size() != 1) return shorten(response.dump());
    auto member = response.begin();
    return fmt::format("{} {}", member.key(), shorten(member.value().dump()));
}

// Gets the path ready for bind. It checks the length, creates missing parent directories, and
// returns nullopt when nothing exists at the path. An existing socket that refuses a connection is
// unlinked; anything else that exists there is an error.
std::optional<std::string> prepare_path(const std::string& path) {
    namespace fs = std::filesystem;
    // Using >= leaves room for the terminating NUL. The zero-initialised sockaddr_un below
    // supplies that NUL after copy.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "socket path is too long";
    std::error_code ec;
    auto parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) return fmt::format("can't create {}: {}", parent.string(), ec.message());
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    // Only a leftover socket is removed, and only when nobody answers on it.
    if (!S_ISSOCK(st.st_mode)) return fmt::format("{} exists and is not a socket", path);
    // A blocking probe: if connect succeeds, a live listener already owns the path.
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    if (connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return fmt::format("something already listens on {}", path);
    }
    if (unlink(path.c_str()) != 0) return fmt::format("can't remove stale socket {}", path);
    log("removed stale socket {}", path);
    return std::nullopt;
}

std::variant<UniqueFd, std::string> listen_unix(const std::string& path, bool owner_only) {
    if (auto err = prepare_path(path)) return *err;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fmt::format("socket: {}", std::strerror(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    // The umask is changed around bind only. The control socket file is created owner-only (077),
    // and the daemon socket without group or other write (022). The old mask is restored whether
    // bind succeeds or fails.
    mode_t old_mask = umask(owner_only ? 077 : 022);
    int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (rc != 0) return fmt::format("bind {}: {}", path, std::strerror(errno));
    // Up to 16 connections may wait to be accepted.
    if (listen(fd.get(), 16) != 0) return fmt::format("listen {}: {}", path, std::strerror(errno));
    return fd;
}

// Accepted sockets are non-blocking like the listener. A failed accept4 gives -1, which callers
// test with !fd.
UniqueFd accept_on(const UniqueFd& listener) {
    return UniqueFd(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

// Splits a trimmed line at its first space or tab: " delay  50 " gives ("delay", "50"). A blank
// line gives an empty command, which the readers skip.
std::pair<std::string_view, std::string_view> split_command(std::string_view line) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
            s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        return s;
    };
    line = trim(line);
    auto space = line.find_first_of(" \t");
    if (space == std::string_view::npos) return {line, {}};
    return {line.substr(0, space), trim(line.substr(space + 1))};
}

}  // namespace

// Closes the descriptor already held before taking other's, and leaves other at -1 so it won't
// close the same one. A self-move does nothing.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// daemon_ starts from a copy of the starting state. delay_ starts at the option value, and the
// delay command can change it later.
Server::Server(Options options)
    : options_(std::move(options)), daemon_(options_.state), delay_(options_.delay) {}

// The control socket file is only removed if it was actually bound.
Server::~Server() {
    stop_listening();
    if (control_listener_ && options_.control_path) unlink(options_.control_path->c_str());
}

std::optional<std::string> Server::start_listening() {
    // Already listening answers with no error, so start-listening twice still answers ok.
    if (listener_) return std::nullopt;
    auto result = listen_unix(options_.socket_path, false);
    if (auto* err = std::get_if<std::string>(&result)) return *err;
    listener_ = std::move(std::get<UniqueFd>(result));
    log("listening on {}", options_.socket_path);
    return std::nullopt;
}

// Closing the listener and unlinking the path makes the daemon look gone to new clients, while
// clients already connected stay connected.
void Server::stop_listening() {
    if (!listener_) return;
    listener_.reset();
    unlink(options_.socket_path.c_str());
    log("stopped listening on {}", options_.socket_path);
}

// Returns 0 on SIGINT or SIGTERM, and 1 when a socket can't be set up or poll fails.
int Server::run() {
    // Ignored so that writing to a closed client fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // The two signals are blocked and read through signalfd, so they wake poll like any other
    // descriptor.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signals_ = UniqueFd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));

    if (auto err = start_listening()) {
        log("skiv-daemon-sim: {}", *err);
        return 1;
    }
    if (options_.control_path) {
        auto result = listen_unix(*options_.control_path, true);
        if (auto* err = std::get_if<std::string>(&result)) {
            log("skiv-daemon-sim: control socket: {}", *err);
            return 1;
        }
        control_listener_ = std::move(std::get<UniqueFd>(result));
        log("control commands on {}", *options_.control_path);
    }

    // Tags name what each polled descriptor is: 0 signals, 1 listener, 2 control listener,
    // 3 stdin, then client and control-client ids.
    enum class Kind { signals, listener, control_listener, input, client, control };
    std::vector<pollfd> fds;
    std::vector<std::pair<Kind, std::uint64_t>> tags;
    for (;;) {
        // The poll set is rebuilt on every pass, because clients, listeners and stdin come and go
        // between passes. tags[i] says what fds[i] is.
        fds.clear();
        tags.clear();
        auto watch = [&](int fd, short events, Kind kind, std::uint64_t id = 0) {
            fds.push_back({fd, events, 0});
            tags.emplace_back(kind, id);
        };
        watch(signals_.get(), POLLIN, Kind::signals);
        if (listener_) watch(listener_.get(), POLLIN, Kind::listener);
        if (control_listener_) watch(control_listener_.get(), POLLIN, Kind::control_listener);
        if (stdin_open_) watch(STDIN_FILENO, POLLIN, Kind::input);
        for (auto& [id, c] : clients_) {
            // POLLOUT is only asked for while output is queued, so poll does not wake for writable
            // sockets with nothing to send.
            watch(c.fd.get(), static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)),
                  Kind::client, id);
        }
        for (auto& [id, c] : controls_) {
            watch(c.fd.get(), static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)),
                  Kind::control, id);
        }

        // On EINTR the loop goes on with revents still 0 from watch, so the pass only runs timers.
        if (poll(fds.data(), fds.size(), poll_timeout()) < 0 && errno != EINTR) {
            log("skiv-daemon-sim: poll: {}", std::strerror(errno));
            return 1;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto [kind, id] = tags[i];
            switch (kind) {
                case Kind::signals:
                    log("stopping");
                    return 0;
                case Kind::listener:
                    accept_client();
                    break;
                case Kind::control_listener:
                    accept_control();
                    break;
                case Kind::input:
                    read_stdin();
                    break;
                case Kind::client:
                    // A client may have been marked dead earlier in this pass, e.g. by a failed
                    // broadcast write, so dead ones are skipped. Queued output is written before
                    // new input is read.
                    if (auto it = clients_.find(id); it != clients_.end() && !it->second.dead) {
                        if (fds[i].revents & POLLOUT) write_client(it->second);
                        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                            read_client(id, it->second);
                        }
                    }
                    break;
                case Kind::control:
                    if (auto it = controls_.find(id); it != controls_.end()) {
                        if (fds[i].revents & POLLOUT) write_control(it->second);
                        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_control(it->second);
                    }
                    break;
            }
        }
        // With no delay, the first stage of a new sequence is due at once and goes out in the same
        // pass as its reply.
        run_timers();
        // Clients are only erased here, after every handler and timer has finished with references
        // into the maps.
        std::erase_if(clients_, [](const auto& entry) { return entry.second.dead; });
        std::erase_if(controls_, [](const auto& entry) { return entry.second.dead; });
    }
}

void Server::accept_client() {
    UniqueFd fd = accept_on(listener_);
    if (!fd) return;
    // Client and control ids come from the one counter next_id_, so the two kinds never share an
    // id.
    auto id = next_id_++;
    log("client {} connected", id);
    clients_.emplace(id, Client{std::move(fd), {}, {}, false, false});
}

void Server::accept_control() {
    UniqueFd fd = accept_on(control_listener_);
    if (fd) controls_.emplace(next_id_++, ControlClient{std::move(fd), {}, {}, false});
}

// Reads at most 64 KiB per wake-up, then hands every complete frame to on_frame. A read of 0, or
// an error other than EAGAIN or EINTR, marks the client dead.
void Server::read_client(std::uint64_t id, Client& client) {
    char buf[65536];
    ssize_t n = recv(client.fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        log("client {} closed the connection", id);
        client.dead = true;
        return;
    }
    client.reader.feed(buf, static_cast<std::size_t>(n));
    std::string payload;
    std::uint64_t length = 0;
    for (;;) {
        auto next = client.reader.next(payload, length);
        if (next == FrameReader::Next::need_more) return;
        if (next == FrameReader::Next::too_big) {
            log("<- frame of {} bytes is too big; closing client {}", length, id);
            client.dead = true;
            return;
        }
        on_frame(id, payload);
        // Answering a frame can fail a write and mark this client dead; its remaining frames are
        // then left unread.
        if (client.dead) return;
    }
}

// Sends as much queued output as the socket takes, and a partial send keeps the rest for the next
// POLLOUT. A client marked closing becomes dead once its queue is empty.
void Server::write_client(Client& client) {
    while (!client.out.empty()) {
        ssize_t n = send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            client.dead = true;
            return;
        }
        client.out.erase(0, static_cast<std::size_t>(n));
    }
    if (client.closing) client.dead = true;
}

// Frames that are not a JSON object, or that have no string id, get no answer at all. Frames with
// an id but a missing or unreadable request get other_error.
void Server::on_frame(std::uint64_t client_id, const std::string& payload) {
    auto doc = Json::parse(payload, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        log("<- unreadable frame ignored: {}", shorten(payload));
        return;
    }
    Json id = doc.contains("id") ? doc["id"] : Json(nullptr);
    if (!id.is_string()) {
        log("<- request without an id ignored: {}", shorten(payload));
        return;
    }
    auto request = doc.contains("request") ? parse_request(doc["request"]) : std::nullopt;
    if (!request) {
        log("<- unreadable request id={}: {}", id_text(id), shorten(payload));
        apply(client_id, id, Outcome{ipc_status("other_error"), {}, {}});
        return;
    }
    log("<- {}{} id={}", request->name,
        request->payload ? " " + shorten(request->payload->dump()) : "", id_text(id));
    // reply-next answers exactly one request, whatever it asks, with the given ipc_status, and
    // leaves the daemon state untouched.
    if (reply_next_) {
        log("   answered as told by reply-next");
        Outcome outcome{{{"ipc_status", *reply_next_}}, {}, {}};
        reply_next_.reset();
        apply(client_id, id, std::move(outcome));
        return;
    }
    apply(client_id, id, daemon_.handle(*request));
}

// The reply and the pushes go out together at now + delay_: the reply only to the requester, the
// pushes to every client. The status sequence is timed from that same moment.
void Server::apply(std::uint64_t client_id, const Json& id, Outcome outcome) {
    auto when = Clock::now() + delay_;
    auto sequence = std::move(outcome.status_sequence);
    // The lambda owns the outcome, so the reply and pushes stay valid until the timer fires.
    auto send = [this, client_id, id, outcome = std::move(outcome)]() {
        deliver(client_id, id, outcome.reply);
        for (const auto& push : outcome.pushes) deliver(0, nullptr, push);
    };
    if (delay_.count() == 0) {
        send();
    } else {
        timers_.emplace(when, std::move(send));
    }
    if (sequence) start_sequence(std::move(*sequence), when);
}

void Server::start_sequence(std::vector<Json> statuses, Clock::time_point from) {
    // Bumping the generation voids every queued stage of an earlier sequence; an empty sequence
    // from set_status does only that. Stage i is due at from + i*step, e.g. 0, 200, ..., 1000 ms
    // for six stages at 200 ms.
    auto generation = ++sequence_generation_;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        auto at = from + options_.step * static_cast<int>(i);
        timers_.emplace(at, [this, generation, status = std::move(statuses[i])]() {
            if (generation != sequence_generation_) return;
            // The daemon's status follows each stage as it is pushed, so get_daemon_status and
            // state report the latest stage.
            daemon_.state().status = status;
            deliver(0, nullptr, Json{{"status", status}});
        });
    }
}

// A client_id of 0 means every client. The id is sent as given, which is null for pushes.
void Server::deliver(std::uint64_t client_id, const Json& id, const Json& response) {
    Json doc{{"id", id}, {"response", response}};
    auto what = fmt::format("-> {}{}", describe(response),
                            client_id == 0 ? " (push)" : " id=" + id_text(id));
    send_frame(client_id, doc.dump(), what);
}

// Dead or closing clients get nothing. The frame is queued and written right away, and any rest is
// left for POLLOUT. A frame that reaches no client is still logged, marked as dropped.
void Server::send_frame(std::uint64_t client_id, std::string_view payload, std::string_view what) {
    bool sent = false;
    for (auto& [id, client] : clients_) {
        if (client.dead || client.closing || (client_id != 0 && id != client_id)) continue;
        client.out += encode_frame(payload);
        write_client(client);
        sent = true;
    }
    if (sent)
        log("{}", what);
    else
        log("{} (dropped: no client)", what);
}

// Runs every timer already due, earliest first. Each entry is taken out of timers_ before its
// function runs, so it cannot run twice.
void Server::run_timers() {
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fn();
    }
}

// With no timers, poll waits without limit. Otherwise the wait is rounded up to whole
// milliseconds, so poll doesn't wake just before the deadline, and a deadline already past gives
// 0.
int Server::poll_timeout() const {
    if (timers_.empty()) return -1;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

// Each complete line is a command whose answer line is queued, and blank lines get no answer. A
// trailing partial line waits in in for the rest.
void Server::read_control(ControlClient& control) {
    char buf[4096];
    ssize_t n = recv(control.fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        control.dead = true;
        return;
    }
    control.in.append(buf, static_cast<std::size_t>(n));
    for (auto nl = control.in.find('\n'); nl != std::string::npos; nl = control.in.find('\n')) {
        auto line = control.in.substr(0, nl);
        control.in.erase(0, nl + 1);
        if (split_command(line).first.empty()) continue;
        control.out += run_command(line) + "\n";
    }
    write_control(control);
}

// One send per call; whatever the socket doesn't take stays queued for the next POLLOUT.
void Server::write_control(ControlClient& control) {
    if (control.out.empty()) return;
    ssize_t sent = send(control.fd.get(), control.out.data(), control.out.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) control.dead = true;
    if (sent > 0) control.out.erase(0, static_cast<std::size_t>(sent));
}

// Commands from standard input are answered on standard output. At end of input, stdin_open_ drops
// stdin from the poll set.
void Server::read_stdin() {
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        stdin_open_ = false;  // keep serving without standard input
        return;
    }
    stdin_buffer_.append(buf, static_cast<std::size_t>(n));
    for (auto nl = stdin_buffer_.find('\n'); nl != std::string::npos;
         nl = stdin_buffer_.find('\n')) {
        auto line = stdin_buffer_.substr(0, nl);
        stdin_buffer_.erase(0, nl + 1);
        if (split_command(line).first.empty()) continue;
        fmt::print(stdout, "{}\n", run_command(line));
        std::fflush(stdout);
    }
}

// Returns one answer line starting with "ok" or "error:". Commands that send to clients refuse
// when no live client is connected. reply-next, delay, the listening commands and state work
// without one.
std::string Server::run_command(std::string_view line) {
    auto [command_part, arg_part] = split_command(line);
    std::string_view command = command_part, arg = arg_part;
    log("control: {}", shorten(std::string(line)));
    auto connected = [this] {
        for (auto& [id, client] : clients_) {
            if (!client.dead && !client.closing) return true;
        }
        return false;
    };
    auto parse_arg = [&]() -> std::optional<Json> {
        auto doc = Json::parse(arg, nullptr, false);
        if (doc.is_discarded()) return std::nullopt;
        return doc;
    };
    auto needs_client = [&]() -> std::optional<std::string> {
        if (!connected()) return "error: no client connected";
        return std::nullopt;
    };

    if (command == "push-status" || command == "push-update") {
        auto doc = parse_arg();
        if (!doc) return fmt::format("error: {} needs a JSON value", command);
        if (auto err = needs_client()) return *err;
        if (command == "push-status") {
            ++sequence_generation_;  // a status set by hand ends a running connection sequence
            daemon_.state().status = *doc;
            deliver(0, nullptr, Json{{"status", *doc}});
        } else {
            deliver(0, nullptr, Json{{"transient_update", *doc}});
        }
        return "ok";
    }
    if (command == "reply-next") {
        auto doc = parse_arg();
        if (!doc) return "error: reply-next needs an ipc_status JSON value";
        reply_next_ = std::move(*doc);
        return "ok";
    }
    if (command == "raw-frame") {
        if (auto err = needs_client()) return *err;
        send_frame(0, arg, fmt::format("-> raw frame {}", shorten(std::string(arg))));
        return "ok";
    }
    if (command == "oversized") {
        if (auto err = needs_client()) return *err;
        std::string payload = R"({"id":null,"response":{"string":")";
        constexpr std::string_view tail = R"("}})";
        // Pads with x so the whole payload is max_payload + 1 bytes, one over the limit; the
        // logged size shows it.
        payload.append(max_payload + 1 - payload.size() - tail.size(), 'x');
        payload += tail;
        send_frame(0, payload, fmt::format("-> oversized frame of {} bytes", payload.size()));
        return "ok";
    }
    if (command == "malformed") {
        if (auto err = needs_client()) return *err;
        // A JSON text cut off before the status value.
        send_frame(0, R"({"id":null,"response":{"status":)", "-> malformed frame");
        return "ok";
    }
    if (command == "unknown-id") {
        if (auto err = needs_client()) return *err;
        // Sends a success reply under an id no client sent, taken from random_uuid.
        deliver(0, random_uuid(), ipc_status("success"));
        return "ok";
    }
    if (command == "close") {
        // Marks every client closing. Each becomes dead once its queued output is written, so
        // replies already queued still arrive.
        for (auto& [id, client] : clients_) {
            client.closing = true;
            write_client(client);
            log("closing client {}", id);
        }
        return "ok";
    }
    if (command == "stop-listening") {
        stop_listening();
        return "ok";
    }
    if (command == "start-listening") {
        if (auto err = start_listening()) return "error: " + *err;
        return "ok";
    }
    if (command == "delay") {
        char* end = nullptr;
        std::string text(arg);
        long long ms = std::strtoll(text.c_str(), &end, 10);
        // Takes a whole non-negative number of milliseconds. The new delay applies to requests
        // answered from now on, not to replies already queued.
        if (text.empty() || *end != '\0' || ms < 0) return "error: delay needs milliseconds";
        delay_ = std::chrono::milliseconds(ms);
        return "ok";
    }
    // Answers "ok " followed by the current state as one line of JSON.
    if (command == "state") return "ok " + to_json(daemon_.state()).dump();
    // Whoever typed it (a newcomer trying `help`, a typo) is told what there is.
    return fmt::format("error: unknown command {}; known commands: {}", command, control_commands);
}

}  // namespace skiv::sim
