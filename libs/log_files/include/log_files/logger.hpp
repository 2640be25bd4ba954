#pragma once
// The process-wide logging stack: each event is formatted on the logging thread and handed, as one
// finished line, to two bounded queues (standard output and gui.log), each drained by a writer
// thread of its own. Logging never waits for a terminal or a disk: a full queue drops the line.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "log_files/log.hpp"
#include "log_files/rolling_log_file.hpp"

namespace skiv::log {

inline constexpr std::size_t log_queue_capacity = 128000;
inline constexpr std::uint64_t log_file_max_size = 10485760;
inline constexpr std::size_t log_file_old_files = 3;

struct LineOptions {
    bool colour = false;
    bool thread_id = false;
};

// How long the exit paths wait for the outputs before the process ends anyway (a standard output
// that nobody reads must not keep the process alive).
inline constexpr std::chrono::milliseconds drain_timeout{1000};

// One whole line (with its line feed) for the event. Control and invisible characters in the
// target, the message and the field values (outside text can reach all three) are written as
// escapes, so that no event can break its line, send terminal sequences or hide what it says.
std::string format_line(const Event& event, std::chrono::system_clock::time_point now,
                        unsigned thread, LineOptions options);

// Colour on standard output: on unless NO_COLOR holds a non-empty, valid UTF-8 value.
bool colour_from_no_color(const char* no_color);

// Where a writer thread puts its lines.
class LineWriter {
  public:
    virtual ~LineWriter() = default;
    virtual void write(std::string_view line) = 0;  // a failed line is lost
    virtual void flush() = 0;
};

// The writers behind the two outputs: a file descriptor (standard output) with a buffer that the
// writer thread flushes, and the rolling log file.
std::unique_ptr<LineWriter> fd_writer(int fd);
std::unique_ptr<LineWriter> rolling_file_writer(RollingLogFile file);

// A lock held for a few instructions: spins, then yields, never sleeps in the kernel.
class SpinLock {
  public:
    void lock() noexcept;
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> locked_{false};
};

// A bounded line queue with its writer thread. Producers copy their line into a shared batch under
// a spin lock held for a memcpy; the writer swaps the whole batch out and writes it line by line,
// flushing whenever the queue runs empty. Producers touch the kernel only to wake a sleeping
// writer, and once woken the writer lets lines gather for a short while, so that the few lines a
// daemon push causes on several threads cost one wake-up and one write rather than one each.
class LogQueue {
  public:
    explicit LogQueue(std::unique_ptr<LineWriter> writer,
                      std::size_t capacity = log_queue_capacity);
    ~LogQueue();  // writes what is queued, then stops the thread
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Never waits. False when the queue is full (the line is dropped) or stopped.
    bool push(std::string_view line) noexcept;

    // Writes what is queued, flushes and ends the thread; later pushes are dropped.
    void stop();

    // Waits until every line accepted before the call is written and flushed, without the
    // writer's gathering pause. False when the deadline passed first.
    bool drain(std::chrono::steady_clock::time_point deadline);

    // Lines accepted but not yet written.
    std::size_t pending() const;

  private:
    struct Batch {
        std::string text;
        std::vector<std::size_t> ends;  // end offset of each line in text
    };

    void run();
    void sleep_until_woken();
    void wake_writer();
    void publish_flushed(std::uint64_t lines);

    // Long enough for a push's lines from all threads, short against a person reading the log.
    static constexpr std::chrono::milliseconds gather_window{2};

    std::unique_ptr<LineWriter> writer_;
    const std::size_t capacity_;

    // Shared with producers, all under lock_, which the writer takes once per batch.
    mutable SpinLock lock_;
    Batch incoming_;
    std::size_t in_flight_ = 0;   // queued plus being written
    std::uint64_t accepted_ = 0;  // lines ever accepted
    bool writer_waiting_ = false;
    bool stopping_ = false;

    // The writer's sleep and gathering, and the drainers' wait, under sleep_mutex_.
    std::mutex sleep_mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    bool woken_ = false;
    std::uint64_t flushed_ = 0;       // lines written and flushed
    std::atomic<unsigned> hurry_{0};  // drainers and stop: no gathering, flush after each batch

    std::thread thread_;
};

// Keeps one writer thread alive; dropping it writes what is queued and stops the thread.
class LogGuard {
  public:
    explicit LogGuard(std::shared_ptr<LogQueue> queue) : queue_(std::move(queue)) {}
    LogGuard(LogGuard&&) noexcept = default;
    LogGuard& operator=(LogGuard&&) noexcept = default;
    ~LogGuard() {
        if (queue_) queue_->stop();
    }

  private:
    std::shared_ptr<LogQueue> queue_;
};

struct LogGuards {
    LogGuard stdout_guard;
    LogGuard file_guard;
};

// The sink behind skiv::log: one line per output and event.
class LogStack final : public Sink {
  public:
    struct Output {
        LineOptions options;
        std::shared_ptr<LogQueue> queue;
    };
    explicit LogStack(std::vector<Output> outputs) : outputs_(std::move(outputs)) {}
    ~LogStack() override;
    LogStack(const LogStack&) = delete;
    LogStack& operator=(const LogStack&) = delete;
    void consume(const Event& event) noexcept override;
    // Drains every output within drain_timeout.
    void drain() noexcept override;

  private:
    std::vector<Output> outputs_;
};

// Installs the process-wide stack (standard output, then the rolling log file at log_file) and
// forwards GLib's own log messages into it. SIGTERM, SIGINT and SIGHUP (unless ignored when this
// is called) then end the process only after both outputs are drained. Call once per process.
// Fails with the open error of the log file.
Result<LogGuards, std::error_code> init_logging(const std::filesystem::path& log_file);

// Runs first when one of those signals ends the process, on the thread that ends it (not in a
// signal handler): for what has to end with the process. nullptr removes it.
void set_termination_hook(void (*hook)() noexcept) noexcept;

}  // namespace skiv::log
