#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon.hpp"
#include "frame.hpp"
#include "options.hpp"

namespace skiv::sim {

// Owns one file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

  private:
    int fd_ = -1;
};

// The simulator's event loop: the daemon socket, its clients, the control socket and standard
// input, and the timers of delayed replies and connection stages. Single-threaded.
class Server {
  public:
    explicit Server(Options options);
    ~Server();

    // Serves until SIGINT or SIGTERM; returns the process exit code.
    int run();

    // Runs one control command and gives its answer line (without the line feed).
    std::string run_command(std::string_view line);

  private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        UniqueFd fd;
        FrameReader reader;
        std::string out;
        bool closing = false;  // close once `out` is written
        bool dead = false;
    };
    struct ControlClient {
        UniqueFd fd;
        std::string in;
        std::string out;
        bool dead = false;
    };

    std::optional<std::string> start_listening();
    void stop_listening();
    void accept_client();
    void accept_control();
    void read_client(std::uint64_t id, Client& client);
    void write_client(Client& client);
    void read_control(ControlClient& control);
    void write_control(ControlClient& control);
    void read_stdin();
    void on_frame(std::uint64_t client_id, const std::string& payload);
    void apply(std::uint64_t client_id, const Json& id, Outcome outcome);
    void start_sequence(std::vector<Json> statuses, Clock::time_point from);
    // Sends a response document to one client (its id) or, for a push (client 0), to all.
    void deliver(std::uint64_t client_id, const Json& id, const Json& response);
    void send_frame(std::uint64_t client_id, std::string_view payload, std::string_view what);
    void run_timers();
    int poll_timeout() const;

    Options options_;
    Daemon daemon_;
    UniqueFd listener_;
    UniqueFd control_listener_;
    UniqueFd signals_;
    bool stdin_open_ = true;
    std::string stdin_buffer_;
    std::map<std::uint64_t, Client> clients_;
    std::map<std::uint64_t, ControlClient> controls_;
    std::uint64_t next_id_ = 1;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    std::uint64_t sequence_generation_ = 0;
    std::optional<Json> reply_next_;
    std::chrono::milliseconds delay_;
};

}  // namespace skiv::sim
