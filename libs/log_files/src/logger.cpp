#include "log_files/logger.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "log_files/rolling_log_file.hpp"

namespace skiv::log {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

struct LevelStyle {
    std::string_view text;
    std::string_view colour;
};

constexpr LevelStyle level_styles[] = {
    {"TRACE", "\x1b[35m"}, {"DEBUG", "\x1b[34m"}, {" INFO", "\x1b[32m"},
    {" WARN", "\x1b[33m"}, {"ERROR", "\x1b[31m"},
};

// A character that is written as an escape: its code point and its length in bytes.
struct Hidden {
    unsigned code = 0;
    std::size_t length = 0;  // 0: the byte at that place is written as it is
};

struct CodeRange {
    unsigned first;
    unsigned last;
};

// Beyond C0 and DEL: the C1 controls, every format character (Cf), the line and paragraph
// separators (Zl, Zp) and every default-ignorable code point, as of Unicode 15.0. The C1 controls
// could style a terminal; the others split the line, reorder what a reader sees or don't show at
// all, so that text could hide what it is. Sorted and apart, for a binary search.
constexpr CodeRange hidden_ranges[] = {
    {0x80, 0x9F},       {0xAD, 0xAD},       {0x34F, 0x34F},     {0x600, 0x605},
    {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},
    {0x8E2, 0x8E2},     {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

constexpr bool ranges_sorted_and_apart() {
    for (std::size_t k = 0; k < std::size(hidden_ranges); ++k) {
        if (hidden_ranges[k].first > hidden_ranges[k].last) return false;
        if (k > 0 && hidden_ranges[k - 1].last + 1 >= hidden_ranges[k].first) return false;
    }
    return true;
}
static_assert(ranges_sorted_and_apart());

bool in_hidden_ranges(unsigned code) {
    const auto* end = std::end(hidden_ranges);
    const auto* r =
        std::lower_bound(std::begin(hidden_ranges), end, code,
                         [](const CodeRange& range, unsigned c) { return range.last < c; });
    return r != end && r->first <= code;
}

// Whether the character at s[i] is written as an escape (see hidden_ranges), and which. Bytes that
// start no valid UTF-8 sequence are written as they are.
Hidden hidden_at(std::string_view s, std::size_t i) {
    const unsigned lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return lead < 0x20 || lead == 0x7F ? Hidden{lead, 1} : Hidden{};
    if (lead < 0xC2 || lead > 0xF4) return {};  // a continuation byte, or no lead byte at all
    const gunichar code =
        g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
    if (code > 0x10FFFF || !in_hidden_ranges(code)) return {};  // also the invalid and cut short
    return {code, lead < 0xE0 ? 2u : lead < 0xF0 ? 3u : 4u};
}

// An escape adds at most 5 bytes to what it stands for: \u{1b} for 1 byte, \u{9b} or \u{61c} for
// 2, \u{2028} for 3, \u{e0001} for 4.
constexpr std::size_t escape_growth = 5;
static_assert(std::end(hidden_ranges)[-1].last <= 0xFFFFF, "an escape of six digits grows more");

// The text's length once escaped, at most. A byte that may start an escaped character counts
// whatever follows it.
std::size_t escaped_bound(std::string_view s) {
    std::size_t n = s.size();
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || u >= 0xC2) n += escape_growth;
    }
    return n;
}

// Whether the text holds nothing that is written as an escape, in one pass. Nearly every text is
// printable ASCII, which is taken eight bytes at a time; only a word with a byte outside it has its
// bytes looked at.
bool is_plain(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    const auto plain_at = [s](std::size_t k) {
        const unsigned u = static_cast<unsigned char>(s[k]);
        return u - 0x20 < 0x7F - 0x20 || hidden_at(s, k).length == 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // Sets a byte's high bit when the byte is 0x7F or above (w, w + 1) or below 0x20
        // (w + 0x60 stays below 0x80). Carries between bytes come only from bytes that are
        // flagged themselves, so a word of printable ASCII alone comes out as zero.
        if (((w | (w + ones) | ~(w + 0x60 * ones)) & high_bits) == 0) continue;
        for (std::size_t k = i; k < i + 8; ++k)
            if (!plain_at(k)) return false;
    }
    for (; i < s.size(); ++i)
        if (!plain_at(i)) return false;
    return true;
}

// Whether no part of the event that comes from the caller needs an escape.
bool is_plain(const Event& event) {
    if (!is_plain(event.target) || !is_plain(event.message)) return false;
    for (const auto& f : event.fields)
        if (!is_plain(f.name) || !is_plain(f.value)) return false;
    return true;
}

// Writes into memory sized beforehand (see line_bound).
struct Out {
    char* p;
    bool plain;  // nothing in the caller's texts to escape: they are copied as they are

    void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void put(char c) { *p++ = c; }
    // A text from the caller.
    void text(std::string_view s) {
        if (plain)
            put(s);
        else
            put_escaped(s);
    }
    void styled(bool colour, std::string_view style, std::string_view s) {
        if (colour) put(style);
        put(s);
        if (colour) put(reset);
    }
    void styled_text(bool colour, std::string_view style, std::string_view s) {
        if (colour) put(style);
        text(s);
        if (colour) put(reset);
    }

    // The text with its hidden characters (see hidden_at) as the escapes of the debug form.
    void put_escaped(std::string_view s) {
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const Hidden h = hidden_at(s, i);
            if (h.length == 0) continue;
            put(s.substr(run, i - run));
            put_escape(h.code);
            i += h.length - 1;
            run = i + 1;
        }
        put(s.substr(run));
    }

    void put_escape(unsigned code) {
        switch (code) {
            case '\n':
                put("\\n");
                return;
            case '\r':
                put("\\r");
                return;
            case '\t':
                put("\\t");
                return;
            case '\0':
                put("\\0");
                return;
            default:
                break;
        }
        constexpr std::string_view hex = "0123456789abcdef";
        put("\\u{");
        int shift = 20;
        while (shift > 0 && (code >> shift) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) put(hex[(code >> shift) & 0xF]);
        put('}');
    }
};

constexpr std::size_t style_size = 5 + reset.size();  // the longest style and its reset

void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// 2025-06-01T08:15:30.123Z. The part up to the seconds changes once a second, so each thread
// keeps the last one it wrote.
void put_timestamp(Out& out, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    thread_local sys_seconds cached_second{};
    thread_local char cached[19] = {};
    const auto ms = floor<milliseconds>(now);
    const auto second = floor<seconds>(ms);
    if (second != cached_second || cached[0] == '\0') {
        const auto day = floor<days>(second);
        const year_month_day ymd{day};
        // The clock's range (1677 to 2262) always fits four digits.
        const auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));
        const hh_mm_ss hms{second - day};
        put2(cached, y / 100);
        put2(cached + 2, y % 100);
        cached[4] = '-';
        put2(cached + 5, static_cast<unsigned>(ymd.month()));
        cached[7] = '-';
        put2(cached + 8, static_cast<unsigned>(ymd.day()));
        cached[10] = 'T';
        put2(cached + 11, static_cast<unsigned>(hms.hours().count()));
        cached[13] = ':';
        put2(cached + 14, static_cast<unsigned>(hms.minutes().count()));
        cached[16] = ':';
        put2(cached + 17, static_cast<unsigned>(hms.seconds().count()));
        cached_second = second;
    }
    out.put(std::string_view(cached, sizeof cached));
    const auto frac = static_cast<unsigned>((ms - second).count());
    char tail[5] = {'.', static_cast<char>('0' + frac / 100), 0, 0, 'Z'};
    put2(tail + 2, frac % 100);
    out.put(std::string_view(tail, sizeof tail));
}

// An upper bound of the line's length; plain: see is_plain.
std::size_t line_bound(const Event& event, LineOptions options, bool plain) {
    const auto size = [plain](std::string_view s) { return plain ? s.size() : escaped_bound(s); };
    const std::size_t style = options.colour ? style_size : 0;
    std::size_t n =
        24 + 1 + 5 + 1 + 32 + size(event.target) + 2 + size(event.message) + 1 + 4 * style;
    for (const auto& f : event.fields) n += 2 + size(f.name) + size(f.value) + 2 * style;
    return n;
}

std::size_t format_into(char* begin, const Event& event, std::chrono::system_clock::time_point now,
                        unsigned thread, LineOptions options, bool plain) {
    const bool c = options.colour;
    Out out{begin, plain};
    if (c) out.put(dim);
    put_timestamp(out, now);
    if (c) out.put(reset);
    out.put(' ');

    const auto& level = level_styles[static_cast<int>(event.level)];
    out.styled(c, level.colour, level.text);
    out.put(' ');

    if (options.thread_id) {
        out.put("ThreadId(");
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, thread);
        if (r.ptr - digits < 2) out.put('0');
        out.put(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
        out.put(") ");
    }

    out.styled_text(c, dim, event.target);
    out.styled(c, dim, ":");
    out.put(' ');
    out.text(event.message);

    for (const auto& f : event.fields) {
        out.put(' ');
        out.styled_text(c, italic, f.name);
        out.styled(c, dim, "=");
        out.text(f.value);
    }
    out.put('\n');
    return static_cast<std::size_t>(out.p - begin);
}

// Standard output, written straight to the descriptor; lines gather in a buffer between flushes.
class FdWriter final : public LineWriter {
  public:
    explicit FdWriter(int fd) : fd_(fd) { buffer_.reserve(capacity); }
    void write(std::string_view line) override {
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
    explicit RollingFileWriter(RollingLogFile file) : file_(std::move(file)) {}
    void write(std::string_view line) override { (void)file_.write(line); }
    void flush() override { (void)file_.flush(); }

  private:
    RollingLogFile file_;
};

Level glib_level(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

std::string_view glib_field_text(const GLogField& f) {
    const auto* p = static_cast<const char*>(f.value);
    if (p == nullptr) return {};
    return f.length < 0 ? std::string_view(p)
                        : std::string_view(p, static_cast<std::size_t>(f.length));
}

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
    event(glib_level(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

std::atomic<void (*)() noexcept> termination_hook{nullptr};

gboolean on_termination_signal(gpointer data) {
    const int sig = GPOINTER_TO_INT(data);
    if (auto* hook = termination_hook.load()) hook();
    drain();
    // End the way the signal would have, so that whoever sent it sees the usual status.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

bool ignored_at_start(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// GLib's signal sources leave only a flag and a wake-up in the handler; the draining runs on a
// thread of its own, so a busy or blocked GTK thread can't hold the process's end back.
void drain_on_termination_signals() {
    // Lives for the rest of the process, like the thread that iterates it.
    GMainContext* context = g_main_context_new();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Started under nohup, a closed terminal must still not end the process.
        if (sig == SIGHUP && ignored_at_start(sig)) continue;
        GSource* source = g_unix_signal_source_new(sig);
        g_source_set_callback(source, on_termination_signal, GINT_TO_POINTER(sig), nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }
    std::thread([context] {
        for (;;) g_main_context_iteration(context, TRUE);
    }).detach();
}

}  // namespace

void set_termination_hook(void (*hook)() noexcept) noexcept {
    termination_hook.store(hook);
}

std::unique_ptr<LineWriter> fd_writer(int fd) {
    return std::make_unique<FdWriter>(fd);
}

std::unique_ptr<LineWriter> rolling_file_writer(RollingLogFile file) {
    return std::make_unique<RollingFileWriter>(std::move(file));
}

std::string format_line(const Event& event, std::chrono::system_clock::time_point now,
                        unsigned thread, LineOptions options) {
    const bool plain = is_plain(event);
    std::string line(line_bound(event, options, plain), '\0');
    line.resize(format_into(line.data(), event, now, thread, options, plain));
    return line;
}

bool colour_from_no_color(const char* no_color) {
    if (no_color == nullptr || *no_color == '\0') return true;
    return !g_utf8_validate(no_color, -1, nullptr);
}

void SpinLock::lock() noexcept {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
        while (locked_.load(std::memory_order_relaxed)) {
            if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();  // the holder may have been preempted
            }
        }
    }
}

LogQueue::LogQueue(std::unique_ptr<LineWriter> writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(capacity), thread_([this] { run(); }) {}

LogQueue::~LogQueue() {
    stop();
}

void LogQueue::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        writer_waiting_ = false;
    }
    hurry_.fetch_add(1, std::memory_order_relaxed);
    wake_writer();
    if (thread_.joinable()) thread_.join();
    hurry_.fetch_sub(1, std::memory_order_relaxed);
}

bool LogQueue::drain(std::chrono::steady_clock::time_point deadline) {
    std::uint64_t target = 0;
    {
        std::lock_guard guard(lock_);
        target = accepted_;
    }
    std::unique_lock sleep(sleep_mutex_);
    if (flushed_ >= target) return true;
    hurry_.fetch_add(1, std::memory_order_relaxed);
    woken_ = true;
    wake_.notify_one();
    const bool done = drained_.wait_until(sleep, deadline, [&] { return flushed_ >= target; });
    hurry_.fetch_sub(1, std::memory_order_relaxed);
    return done;
}

std::size_t LogQueue::pending() const {
    std::lock_guard guard(lock_);
    return in_flight_;
}

bool LogQueue::push(std::string_view line) noexcept {
    bool wake = false;
    {
        std::lock_guard guard(lock_);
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
        ++accepted_;
        wake = std::exchange(writer_waiting_, false);
    }
    if (wake) wake_writer();
    return true;
}

void LogQueue::wake_writer() {
    {
        std::lock_guard sleep(sleep_mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void LogQueue::sleep_until_woken() {
    std::unique_lock sleep(sleep_mutex_);
    wake_.wait(sleep, [this] { return woken_; });
    // The line that woke us is rarely alone (a daemon push logs on several threads): let the rest
    // arrive and take them in one write. Producers don't wake us meanwhile; drain and stop do.
    wake_.wait_for(sleep, gather_window,
                   [this] { return hurry_.load(std::memory_order_relaxed) > 0; });
    woken_ = false;
}

void LogQueue::publish_flushed(std::uint64_t lines) {
    {
        std::lock_guard sleep(sleep_mutex_);
        flushed_ = lines;
    }
    if (hurry_.load(std::memory_order_relaxed) > 0) drained_.notify_all();
}

void LogQueue::run() {
    Batch batch;
    std::size_t written = 0;  // lines written since the last look at the queue
    std::uint64_t total = 0;  // lines written since the start
    bool unflushed = false;
    for (;;) {
        bool stop = false;
        bool sleep = false;
        {
            std::lock_guard guard(lock_);
            in_flight_ -= std::exchange(written, 0);
            if (!incoming_.ends.empty()) {
                std::swap(batch, incoming_);
            } else if (!unflushed) {
                stop = stopping_;
                // A producer that finds this set wakes the thread.
                sleep = writer_waiting_ = !stop;
            }
        }
        if (!batch.ends.empty()) {
            std::size_t begin = 0;
            for (const std::size_t end : batch.ends) {
                writer_->write(std::string_view(batch.text).substr(begin, end - begin));
                begin = end;
            }
            written = batch.ends.size();
            total += written;
            batch.text.clear();
            batch.ends.clear();
            // Let a burst's memory go again rather than keep it for the life of the process.
            if (batch.text.capacity() > (std::size_t{1} << 20)) batch = Batch{};
            unflushed = true;
            // Someone waits for the lines: don't let a steady stream of new ones hold them back.
            if (hurry_.load(std::memory_order_relaxed) > 0) {
                writer_->flush();
                unflushed = false;
                publish_flushed(total);
            }
        } else if (unflushed) {
            // The queue ran empty: push the output's buffer out.
            writer_->flush();
            unflushed = false;
            publish_flushed(total);
        } else if (stop) {
            return;
        } else if (sleep) {
            sleep_until_woken();
        }
    }
}

LogStack::~LogStack() {
    if (installed() == this) install(nullptr);
}

void LogStack::drain() noexcept {
    const auto deadline = std::chrono::steady_clock::now() + drain_timeout;
    for (const auto& output : outputs_) {
        try {
            output.queue->drain(deadline);
        } catch (...) {
            // Ending the process goes on without the lines.
        }
    }
}

void LogStack::consume(const Event& event) noexcept {
    try {
        // Grows to the longest line the thread has logged and stays there: no allocation per line.
        thread_local std::string line;
        const auto now = std::chrono::system_clock::now();
        const unsigned thread = thread_number();
        // One look at the texts for both outputs; usually there is nothing to escape.
        const bool plain = is_plain(event);
        for (const auto& output : outputs_) {
            const std::size_t bound = line_bound(event, output.options, plain);
            if (line.size() < bound) line.resize(bound);
            const std::size_t n =
                format_into(line.data(), event, now, thread, output.options, plain);
            output.queue->push(std::string_view(line.data(), n));
        }
    } catch (...) {
        // A log line never fails the operation that logs it.
    }
}

Result<LogGuards, std::error_code> init_logging(const std::filesystem::path& log_file) {
    const RollCondition condition{.max_size = log_file_max_size, .period = RollPeriod::Daily};
    auto file = RollingLogFile::create(log_file, condition, log_file_old_files);
    if (!file) return Err(file.error());

    auto out_queue = std::make_shared<LogQueue>(fd_writer(STDOUT_FILENO));
    auto file_queue = std::make_shared<LogQueue>(rolling_file_writer(std::move(file).value()));

    // Lives for the rest of the process: other threads may log at any moment.
    static std::unique_ptr<LogStack> stack;
    stack = std::make_unique<LogStack>(std::vector<LogStack::Output>{
        {{.colour = colour_from_no_color(std::getenv("NO_COLOR")), .thread_id = true}, out_queue},
        {{.colour = false, .thread_id = false}, file_queue},
    });
    install(stack.get());

    static std::once_flag glib_once;
    std::call_once(glib_once, [] {
        g_log_set_writer_func(glib_writer, nullptr, nullptr);
        drain_on_termination_signals();
    });

    return LogGuards{LogGuard(std::move(out_queue)), LogGuard(std::move(file_queue))};
}

}  // namespace skiv::log
