// Our logging stack against spdlog's async logger, both set up as the program logs:
//   log_call: one call on the logging thread (format + enqueue), with a coloured console output
//             (into /dev/null) and the rolling gui.log;
//   file_throughput: lines per second into gui.log, from the first call until the lines are
//             written and flushed;
//   paced_push_cpu: CPU time of the whole process (callers and writer threads) per status push
//             at 1000 pushes a second, each push logging a few lines a little apart, as the
//             program's threads do.
// log_call and paced_push_cpu fail a side (an ERROR row) whose outputs did not each get a line
// for every call: a side that drops lines would be timed for less work. A wait for lines that
// never come fails the side as well, after a bound.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "log_files/log.hpp"
#include "log_files/logger.hpp"

namespace fs = std::filesystem;
using skiv::log::kv;

namespace {

constexpr std::size_t calls_per_batch = 1000;
constexpr std::size_t lines_per_run = 100000;
constexpr const char* target = "skiv_ipc::client::client";

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "bench-log-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~TempDir() { fs::remove_all(path); }
};

skiv::log::RollingLogFile open_gui_log(const fs::path& dir) {
    auto file = skiv::log::RollingLogFile::create(
        dir / "gui.log",
        {.max_size = skiv::log::log_file_max_size, .period = skiv::log::RollPeriod::Daily},
        skiv::log::log_file_old_files);
    if (!file) std::abort();
    return std::move(file).value();
}

// A lost line must fail the case, not hang the run: every wait is bounded far above what a batch
// takes even on a loaded machine.
constexpr auto answer_bound = std::chrono::seconds(30);

// Spins until done() holds; false when the bound passed first.
bool wait_until(auto done) {
    const auto deadline = std::chrono::steady_clock::now() + answer_bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string lost_text(std::size_t got, std::size_t want, const char* what) {
    return std::to_string(got) + " of " + std::to_string(want) + " " + what + " within " +
           std::to_string(answer_bound.count()) + " s";
}

// A case's failure, kept for its later repetitions. Google Benchmark 1.7.1 takes the aggregates'
// settings from the first repetition, which a failed one lacks (a crash), so a failed repetition
// fails all that follow; they run their iterations empty, as every repetition must count as many
// as the first.
class Failure {
  public:
    // The first message stands.
    void fail(benchmark::State& state, std::string message) {
        if (message_.empty()) message_ = std::move(message);
        state.SkipWithError(message_.c_str());
    }

    // True when an earlier repetition failed: this one has failed alike.
    bool failed_before(benchmark::State& state) const {
        if (message_.empty()) return false;
        state.SkipWithError(message_.c_str());
        for (auto _ : state) {
        }
        return true;
    }

  private:
    std::string message_;
};

// Counts the lines that reach an output, published at each flush.
class CountingWriter final : public skiv::log::LineWriter {
  public:
    CountingWriter(std::unique_ptr<skiv::log::LineWriter> inner, std::atomic<std::size_t>& flushed)
        : inner_(std::move(inner)), flushed_(flushed) {}
    void write(std::string_view line) override {
        inner_->write(line);
        ++written_;
    }
    void flush() override {
        inner_->flush();
        flushed_.store(written_, std::memory_order_release);
    }

  private:
    std::unique_ptr<skiv::log::LineWriter> inner_;
    std::atomic<std::size_t>& flushed_;
    std::size_t written_ = 0;
};

class CountingSink final : public spdlog::sinks::sink {
  public:
    explicit CountingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}
    std::atomic<std::size_t> flushed{0};

    void log(const spdlog::details::log_msg& msg) override {
        inner_->log(msg);
        ++written_;
    }
    void flush() override {
        inner_->flush();
        flushed.store(written_, std::memory_order_release);
    }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> f) override {
        inner_->set_formatter(std::move(f));
    }

  private:
    spdlog::sink_ptr inner_;
    std::size_t written_ = 0;
};

std::shared_ptr<CountingSink> counting_gui_log(const fs::path& dir) {
    return std::make_shared<CountingSink>(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (dir / "gui.log").string(), skiv::log::log_file_max_size, skiv::log::log_file_old_files));
}

// Fails the case unless each output got a line for every call.
void check_lines(benchmark::State& state, Failure& failure, std::size_t calls, std::size_t console,
                 std::size_t file) {
    if (console == calls && file == calls) return;
    failure.fail(state, "lines missing after " + std::to_string(calls) + " calls: console " +
                            std::to_string(console) + ", gui.log " + std::to_string(file));
}

// spdlog writes our line layout, formatting on its worker thread.
constexpr const char* spdlog_pattern = "%Y-%m-%dT%H:%M:%S.%eZ %5l %n: %v";

std::shared_ptr<spdlog::async_logger> make_spdlog(
    std::vector<spdlog::sink_ptr> sinks, std::shared_ptr<spdlog::details::thread_pool> pool) {
    auto logger = std::make_shared<spdlog::async_logger>(
        target, sinks.begin(), sinks.end(), pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_pattern(spdlog_pattern, spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::debug);
    return logger;
}

void log_ours(std::size_t i) {
    skiv::log::info(target, "Received status", kv("status", std::string_view("Connected")),
                    kv("seq", i));
}

void log_spdlog(spdlog::logger& logger, std::size_t i) {
    logger.info("Received status status=\"{}\" seq={}", "Connected", i);
}

// Times single calls; every so many calls the queues drain with the clock stopped, so that no
// call meets a full queue (`queued` counts the lines still in them). Returns the number of calls.
template <class Log, class Queued>
std::size_t time_calls(benchmark::State& state, Failure& failure, Log log, Queued queued) {
    std::size_t i = 0;
    for (auto _ : state) {
        log(i++);
        if (i % calls_per_batch == 0) {
            state.PauseTiming();
            const std::size_t waiting = queued();
            if (!wait_until([&] { return queued() == 0; })) {
                failure.fail(state,
                             lost_text(waiting - queued(), waiting, "queued lines left the queue"));
                break;
            }
            state.ResumeTiming();
        }
    }
    return i;
}

// Both outputs as the program has them: a coloured console (into /dev/null) and gui.log.
struct OursBothOutputs {
    TempDir dir;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::atomic<std::size_t> out_lines{0};
    std::atomic<std::size_t> file_lines{0};
    std::shared_ptr<skiv::log::LogQueue> out = std::make_shared<skiv::log::LogQueue>(
        std::make_unique<CountingWriter>(skiv::log::fd_writer(null_fd), out_lines));
    std::shared_ptr<skiv::log::LogQueue> file =
        std::make_shared<skiv::log::LogQueue>(std::make_unique<CountingWriter>(
            skiv::log::rolling_file_writer(open_gui_log(dir.path)), file_lines));
    skiv::log::LogStack stack{{{{.colour = true, .thread_id = true}, out}, {{}, file}}};

    OursBothOutputs() { skiv::log::install(&stack); }
    ~OursBothOutputs() {
        skiv::log::install(nullptr);
        out->stop();
        file->stop();
        ::close(null_fd);
    }
    std::size_t queued() const { return out->pending() + file->pending(); }

    // Once the writers have written out and flushed all they got.
    void check(benchmark::State& state, Failure& failure, std::size_t calls) {
        skiv::log::install(nullptr);
        out->stop();
        file->stop();
        check_lines(state, failure, calls, out_lines.load(), file_lines.load());
    }
};

struct SpdlogBothOutputs {
    TempDir dir;
    FILE* null_file = std::fopen("/dev/null", "w");
    std::shared_ptr<spdlog::details::thread_pool> pool =
        std::make_shared<spdlog::details::thread_pool>(skiv::log::log_queue_capacity, 1);
    std::shared_ptr<CountingSink> console = std::make_shared<CountingSink>(
        std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
            null_file, spdlog::color_mode::always));
    std::shared_ptr<CountingSink> file = counting_gui_log(dir.path);
    std::shared_ptr<spdlog::async_logger> logger = make_spdlog({console, file}, pool);

    ~SpdlogBothOutputs() {
        logger.reset();
        pool.reset();
        std::fclose(null_file);
    }
    void log(std::size_t i) const { log_spdlog(*logger, i); }

    // The worker thread flushes and ends only after all that was queued before.
    void check(benchmark::State& state, Failure& failure, std::size_t calls) {
        logger->flush();
        logger.reset();
        pool.reset();
        check_lines(state, failure, calls, console->flushed.load(), file->flushed.load());
    }
};

void BM_log_call_ours(benchmark::State& state) {
    static Failure failure;
    if (failure.failed_before(state)) return;
    OursBothOutputs ours;
    ours.check(state, failure, time_calls(state, failure, log_ours, [&] { return ours.queued(); }));
}

void BM_log_call_spdlog(benchmark::State& state) {
    static Failure failure;
    if (failure.failed_before(state)) return;
    SpdlogBothOutputs peer;
    const std::size_t calls = time_calls(
        state, failure, [&](std::size_t i) { peer.log(i); },
        [&] { return peer.pool->queue_size(); });
    peer.check(state, failure, calls);
}

void BM_file_throughput_ours(benchmark::State& state) {
    static Failure failure;
    if (failure.failed_before(state)) return;
    TempDir dir;
    std::atomic<std::size_t> flushed{0};
    auto file = std::make_shared<skiv::log::LogQueue>(std::make_unique<CountingWriter>(
        skiv::log::rolling_file_writer(open_gui_log(dir.path)), flushed));
    skiv::log::LogStack stack({{{}, file}});
    skiv::log::install(&stack);
    std::size_t total = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < lines_per_run; ++k) log_ours(k);
        total += lines_per_run;
        if (!wait_until([&] { return flushed.load(std::memory_order_acquire) == total; })) {
            failure.fail(state, lost_text(flushed.load(), total, "lines reached gui.log"));
            break;
        }
    }
    skiv::log::install(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(total));
    file->stop();
}

void BM_file_throughput_spdlog(benchmark::State& state) {
    static Failure failure;
    if (failure.failed_before(state)) return;
    TempDir dir;
    auto pool = std::make_shared<spdlog::details::thread_pool>(skiv::log::log_queue_capacity, 1);
    auto sink = counting_gui_log(dir.path);
    auto logger = make_spdlog({sink}, pool);
    std::size_t total = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < lines_per_run; ++k) log_spdlog(*logger, k);
        total += lines_per_run;
        logger->flush();  // spdlog does not flush by itself when its queue runs empty
        if (!wait_until([&] { return sink->flushed.load(std::memory_order_acquire) == total; })) {
            failure.fail(state, lost_text(sink->flushed.load(), total, "lines reached gui.log"));
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
    logger.reset();
    pool.reset();
}

// One push every millisecond: its lines come from several threads, tens of microseconds apart.
constexpr auto push_period = std::chrono::microseconds(1000);
constexpr auto line_gap = std::chrono::microseconds(40);
constexpr std::size_t lines_per_push = 4;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Each iteration is one push; its time is the CPU time that the logging cost: the calls on this
// thread plus everything the other threads (the writers) spent. The pacing's own sleeps on this
// thread are left out: on a loaded machine they cost more than the logging. Returns the number of
// calls.
template <class Log>
std::size_t paced_pushes(benchmark::State& state, Log log) {
    std::size_t i = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double thread0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        double calls = 0;
        next += push_period;
        for (std::size_t k = 0; k < lines_per_push; ++k) {
            if (k > 0) std::this_thread::sleep_for(line_gap);
            const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            log(i++);
            calls += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
        }
        std::this_thread::sleep_until(next);
        const double others = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) -
                              (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
        state.SetIterationTime(calls + others);
    }
    return i;
}

void BM_paced_push_cpu_ours(benchmark::State& state) {
    static Failure failure;
    if (failure.failed_before(state)) return;
    OursBothOutputs ours;
    ours.check(state, failure, paced_pushes(state, log_ours));
}

// No logging: what reading the clocks costs.
void BM_paced_push_cpu_floor(benchmark::State& state) {
    paced_pushes(state, [](std::size_t i) { benchmark::DoNotOptimize(i); });
}

void BM_paced_push_cpu_spdlog(benchmark::State& state) {
    static Failure failure;
    if (failure.failed_before(state)) return;
    SpdlogBothOutputs peer;
    peer.check(state, failure, paced_pushes(state, [&](std::size_t i) { peer.log(i); }));
}

}  // namespace

// A single call is short against the machine's noise: the median of five runs each. Each run is
// reported as well: with the aggregates only, a failed run would hide behind the others' median.
BENCHMARK(BM_log_call_ours)->Name("log_call/ours")->Repetitions(5);
BENCHMARK(BM_log_call_spdlog)->Name("log_call/spdlog")->Repetitions(5);
BENCHMARK(BM_file_throughput_ours)->Name("file_throughput/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_file_throughput_spdlog)->Name("file_throughput/spdlog")->Unit(benchmark::kMillisecond);

BENCHMARK(BM_paced_push_cpu_ours)
    ->Name("paced_push_cpu/ours")
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_paced_push_cpu_spdlog)
    ->Name("paced_push_cpu/spdlog")
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_paced_push_cpu_floor)
    ->Name("paced_push_cpu/floor")
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
