/*
 * Turns log events into text lines and writes them out on background threads, one for each output.
 * init_logging opens the rolling log file and builds one LogQueue for standard output and one for
 * the file. It then installs a LogStack, which formats each event once per output (colour and
 * thread id are chosen per output) and pushes the line to that output's queue. Each queue's thread
 * swaps out all pending lines at once, writes them without holding the lock, and flushes its
 * writer whenever the queue runs empty. GLib's own messages are routed into the same events.
 */
#include "logger.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "log_files/rolling_log_file.hpp"

namespace skiv::gui {
namespace {

using skiv::log::Level;

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

struct LevelStyle {
    std::string_view text;
    std::string_view colour;
};

// Indexed by the numeric value of Level, so the order must follow Level from Trace to Error. The
// info and warn texts are padded to five characters so that the columns line up.
constexpr LevelStyle level_styles[] = {
    {"TRACE", "\x1b[35m"}, {"DEBUG", "\x1b[34m"}, {" INFO", "\x1b[32m"},
    {" WARN", "\x1b[33m"}, {"ERROR", "\x1b[31m"},
};

void append(fmt::memory_buffer& out, std::string_view s) {
    out.append(s);
}

// When colour is off the text goes out bare; when on, every styled piece is closed by reset.
void append_styled(fmt::memory_buffer& out, bool colour, std::string_view style,
                   std::string_view s) {
    if (colour) append(out, style);
    append(out, s);
    if (colour) append(out, reset);
}

// Writes v as two digits, so v must be below 100; for example 7 gives "07".
void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// 2025-06-01T08:15:30.123Z, written by hand: this runs for every line.
void append_timestamp(fmt::memory_buffer& out, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(now);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    // The clock's range (1677 to 2262) always fits four digits.
    const int y = static_cast<int>(ymd.year());
    // Time of day counted from the start of the same day, so hours are 0 to 23.
    const hh_mm_ss hms{ms - day};
    char buf[24];
    put2(buf, static_cast<unsigned>(y / 100));
    put2(buf + 2, static_cast<unsigned>(y % 100));
    buf[4] = '-';
    put2(buf + 5, static_cast<unsigned>(ymd.month()));
    buf[7] = '-';
    put2(buf + 8, static_cast<unsigned>(ymd.day()));
    buf[10] = 'T';
    put2(buf + 11, static_cast<unsigned>(hms.hours().count()));
    buf[13] = ':';
    put2(buf + 14, static_cast<unsigned>(hms.minutes().count()));
    buf[16] = ':';
    put2(buf + 17, static_cast<unsigned>(hms.seconds().count()));
    buf[19] = '.';
    // Milliseconds run from 0 to 999 and are written as one digit and then two, so 7 ms becomes
    // ".007".
    const auto frac = static_cast<unsigned>(hms.subseconds().count());
    buf[20] = static_cast<char>('0' + frac / 100);
    put2(buf + 21, frac % 100);
    buf[23] = 'Z';
    // All 24 characters are appended; no terminating nul is written.
    out.append(buf, buf + sizeof buf);
}

// Standard output, written straight to the descriptor; lines gather in a buffer between flushes.
class FdWriter final : public LineWriter {
  public:
    // Reserving the whole capacity up front means appends between flushes never reallocate.
    explicit FdWriter(int fd) : fd_(fd) { buffer_.reserve(capacity); }
    void write(std::string_view line) override {
        // With the 64 KiB limit, 60 KiB already buffered plus a 10 KiB line flushes the 60 KiB
        // first and then buffers the line. A line of 64 KiB or more is also flushed ahead and then
        // written directly, so lines keep their order.
        if (buffer_.size() + line.size() > capacity) flush();
        if (line.size() >= capacity)
            write_all(line);
        else
            buffer_.append(line);
    }
    void flush() override {
        write_all(buffer_);
        buffer_.clear();
    }

  private:
    static constexpr std::size_t capacity = 64 * 1024;

    // Loops over partial writes and retries calls interrupted by a signal. It gives up on any
    // other failure or on a write of zero bytes.
    void write_all(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the rest is lost
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buffer_;
};

class RollingFileWriter final : public LineWriter {
  public:
    explicit RollingFileWriter(skiv::log::RollingLogFile file) : file_(std::move(file)) {}
    // The file's errors are discarded, so logging goes on after a failed write or flush.
    void write(std::string_view line) override { (void)file_.write(line); }
    void flush() override { (void)file_.flush(); }

  private:
    skiv::log::RollingLogFile file_;
};

// Flags may carry several bits, so the most severe is tested first. DEBUG, and any level not
// listed, falls to Debug.
Level glib_level(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

// In GLib's structured logging a negative length marks a nul-terminated value. Otherwise the
// length is exact and the text may have no nul.
std::string_view glib_field_text(const GLogField& f) {
    const auto* p = static_cast<const char*>(f.value);
    if (p == nullptr) return {};
    return f.length < 0 ? std::string_view(p)
                        : std::string_view(p, static_cast<std::size_t>(f.length));
}

// The domain falls back to "glib" when the field is absent or empty, and a missing MESSAGE gives
// an empty message. Returning handled tells GLib not to print the message itself as well.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < n; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            if (auto d = glib_field_text(fields[i]); !d.empty()) domain = d;
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = glib_field_text(fields[i]);
        }
    }
    skiv::log::event(glib_level(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// Line layout with thread id and no colour: timestamp, level, "ThreadId(01)", target and colon,
// message, then each field as name=value, ended by a newline. Thread numbers below 10 get a
// leading zero; 123 prints as it is.
void format_line(fmt::memory_buffer& out, const skiv::log::Event& event,
                 std::chrono::system_clock::time_point now, unsigned thread, LineOptions options) {
    const bool c = options.colour;
    if (c) append(out, dim);
    append_timestamp(out, now);
    if (c) append(out, reset);
    out.push_back(' ');

    const auto& level = level_styles[static_cast<int>(event.level)];
    append_styled(out, c, level.colour, level.text);
    out.push_back(' ');

    if (options.thread_id) {
        append(out, "ThreadId(");
        if (thread < 10) out.push_back('0');
        fmt::format_to(fmt::appender(out), "{}", thread);
        append(out, ") ");
    }

    append_styled(out, c, dim, event.target);
    append_styled(out, c, dim, ":");
    out.push_back(' ');
    append(out, event.message);

    for (const auto& f : event.fields) {
        out.push_back(' ');
        append_styled(out, c, italic, f.name);
        append_styled(out, c, dim, "=");
        append(out, f.value);
    }
    out.push_back('\n');
}

// Colour stays on when NO_COLOR is unset or empty, and also when its value is not valid UTF-8. Any
// other value turns colour off.
bool colour_from_no_color(const char* no_color) {
    if (no_color == nullptr || *no_color == '\0') return true;
    return !g_utf8_validate(no_color, -1, nullptr);
}

LogQueue::LogQueue(std::unique_ptr<LineWriter> writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(capacity), thread_([this] { run(); }) {}

LogQueue::~LogQueue() {
    stop();
}

// stopping_ is set under the lock so the writer sees it when it wakes. The writer returns only
// when every queued line has been written and flushed, so the join waits for the drain. A second
// call finds the thread already joined and only sets the flag again.
void LogQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

// Returns false, and the line is lost, once stopping has begun or when capacity_ lines are queued
// or being written. Lines are packed into one string together with their cumulative end offsets.
// If storing the offset fails, the appended text is cut off again so text and ends stay in step.
// The writer is notified only when it has said it is waiting, which avoids a notify for every
// line.
bool LogQueue::push(std::string_view line) noexcept {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || in_flight_ >= capacity_) return false;
        try {
            incoming_.text.append(line);
        } catch (...) {
            return false;
        }
        try {
            incoming_.ends.push_back(incoming_.text.size());
        } catch (...) {
            incoming_.text.resize(incoming_.text.size() - line.size());
            return false;
        }
        ++in_flight_;
        wake = std::exchange(writer_waiting_, false);
    }
    if (wake) wake_.notify_one();
    return true;
}

// Counts lines accepted by push and not yet handed to the writer.
std::size_t LogQueue::pending() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

// Swapping out the whole batch holds the lock only for the swap, so a slow output does not hold up
// pushers. The ends are cumulative: text "a\nbb\n" with ends {2, 5} is written as "a\n" and then
// "bb\n". in_flight_ drops only after the batch has been written, so the capacity also bounds the
// batch being written.
void LogQueue::run() {
    Batch batch;
    bool unflushed = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (incoming_.ends.empty()) {
            if (unflushed) {
                // The queue ran empty: push the output's buffer out, then look again.
                lock.unlock();
                writer_->flush();
                unflushed = false;
                lock.lock();
                continue;
            }
            // Reached only with nothing queued and everything flushed, so stopping loses no
            // accepted line.
            if (stopping_) return;
            // Tells push that a notify is needed to wake this thread.
            writer_waiting_ = true;
            wake_.wait(lock, [this] { return !incoming_.ends.empty() || stopping_; });
            writer_waiting_ = false;
            continue;
        }
        std::swap(batch, incoming_);
        lock.unlock();

        std::size_t begin = 0;
        for (const std::size_t end : batch.ends) {
            writer_->write(std::string_view(batch.text).substr(begin, end - begin));
            begin = end;
        }
        const std::size_t written = batch.ends.size();
        batch.text.clear();
        batch.ends.clear();
        // Let a burst's memory go again rather than keep it for the life of the process.
        if (batch.text.capacity() > (std::size_t{1} << 20)) batch = Batch{};

        lock.lock();
        in_flight_ -= written;
        unflushed = true;
    }
}

// Clears the global hook only when it still points at this stack.
LogStack::~LogStack() {
    if (skiv::log::installed() == this) skiv::log::install(nullptr);
}

// Each thread reuses one buffer from event to event. Every output gets its own formatting because
// colour and thread id differ, but all outputs use the same time and thread number. A full queue
// drops the line without notice.
void LogStack::consume(const skiv::log::Event& event) noexcept {
    try {
        thread_local fmt::memory_buffer line;
        const auto now = std::chrono::system_clock::now();
        const unsigned thread = skiv::log::thread_number();
        for (const auto& output : outputs_) {
            line.clear();
            format_line(line, event, now, thread, output.options);
            output.queue->push(std::string_view(line.data(), line.size()));
        }
    } catch (...) {
        // A log line never fails the operation that logs it.
    }
}

// The log file is opened first; if that fails nothing is installed and the file's error is
// returned. The returned guards share the queues with the stack.
Result<LogGuards, std::error_code> init_logging(const std::filesystem::path& log_file) {
    const skiv::log::RollCondition condition{.max_size = log_file_max_size,
                                             .period = skiv::log::RollPeriod::Daily};
    auto file = skiv::log::RollingLogFile::create(log_file, condition, log_file_old_files);
    if (!file) return Err(file.error());

    auto out_queue = std::make_shared<LogQueue>(std::make_unique<FdWriter>(STDOUT_FILENO));
    auto file_queue =
        std::make_shared<LogQueue>(std::make_unique<RollingFileWriter>(std::move(file).value()));

    // Lives for the rest of the process: other threads may log at any moment.
    static std::unique_ptr<LogStack> stack;
    // Calling this again replaces the stack. The old one, still installed, uninstalls itself when
    // destroyed, and the new one is installed just below.
    stack = std::make_unique<LogStack>(std::vector<LogStack::Output>{
        {{.colour = colour_from_no_color(std::getenv("NO_COLOR")), .thread_id = true}, out_queue},
        {{.colour = false, .thread_id = false}, file_queue},
    });
    skiv::log::install(stack.get());

    // The GLib writer is set only once, even if logging is set up again.
    static std::once_flag glib_once;
    std::call_once(glib_once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });

    return LogGuards{LogGuard(std::move(out_queue)), LogGuard(std::move(file_queue))};
}

}  // namespace skiv::gui
