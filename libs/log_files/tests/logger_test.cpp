/*
 * Tests how log lines are formatted, the bounded queue that hands lines to a writer thread, and
 * the stack that sends each event to several queues. format_line is checked for its layout, its
 * colours per level, NO_COLOR handling and the escaping of control and invisible characters, the
 * last against ICU over every code point. RecordingWriter records its writes and flushes in state
 * it shares with the test under a mutex, and it can be held inside write. This lets a test fill a
 * queue while the writer is stuck and then release it. Recorder builds a LogQueue over such a
 * writer and waits until everything is written and flushed; the LogStack tests install a stack,
 * log, uninstall it and then check each output line by line.
 */
#include "log_files/logger.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "answer_bound.hpp"
#include "json/reader.hpp"
#include "log_files/log.hpp"

using namespace std::chrono;
using skiv::log::Level;
using skiv::log::LineOptions;

namespace {

// A fixed instant with a non-zero millisecond part, so the three-digit fraction in the stamp is
// checked.
const system_clock::time_point fixed_time = sys_days{2025y / 6 / 1} + 8h + 15min + 30s + 123ms;

// Formats one line with a fixed target and message; the caller picks the level, options, thread
// number, fields and time.
std::string line_of(Level level, LineOptions options, unsigned thread = 1,
                    std::vector<skiv::log::FieldText> fields = {},
                    system_clock::time_point t = fixed_time) {
    return skiv::log::format_line({level, "skiv_taskbar::linux", "App started", fields}, t, thread,
                                  options);
}

TEST(LogLine, Layout) {
    const LineOptions file{.colour = false, .thread_id = false};
    const LineOptions out{.colour = false, .thread_id = true};
    struct Case {
        Level level;
        LineOptions options;
        unsigned thread;
        const char* expected;
    };
    // The thread number is padded to two digits (1 shows as 01), while a wider one such as 123 is
    // kept whole; TRACE, DEBUG and ERROR fill all five level columns.
    const Case cases[] = {
        {Level::Info, file, 1, "2025-06-01T08:15:30.123Z  INFO skiv_taskbar::linux: App started\n"},
        {Level::Warn, file, 1, "2025-06-01T08:15:30.123Z  WARN skiv_taskbar::linux: App started\n"},
        {Level::Trace, file, 1,
         "2025-06-01T08:15:30.123Z TRACE skiv_taskbar::linux: App started\n"},
        {Level::Debug, out, 1,
         "2025-06-01T08:15:30.123Z DEBUG ThreadId(01) skiv_taskbar::linux: App started\n"},
        {Level::Error, out, 123,
         "2025-06-01T08:15:30.123Z ERROR ThreadId(123) skiv_taskbar::linux: App started\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_of(c.level, c.options, c.thread), c.expected);

    // Fields follow the message as name=value, separated by spaces, and the value text is written
    // as given; the quotes here belong to the value.
    EXPECT_EQ(line_of(Level::Info, file, 1, {{"name", "\"skiv_service\""}, {"len", "5"}}),
              "2025-06-01T08:15:30.123Z  INFO skiv_taskbar::linux: App started "
              "name=\"skiv_service\" len=5\n");
    // A single-digit month, day, hour, minute and second are zero-padded, and 6 ms is written as
    // .006.
    EXPECT_EQ(line_of(Level::Info, file, 1, {}, sys_days{2025y / 1 / 2} + 3h + 4min + 5s + 6ms),
              "2025-01-02T03:04:05.006Z  INFO skiv_taskbar::linux: App started\n");
}

TEST(LogLine, Colours) {
    const LineOptions out{.colour = true, .thread_id = true};
    const std::pair<Level, std::string> levels[] = {
        {Level::Trace, "\x1b[35mTRACE"}, {Level::Debug, "\x1b[34mDEBUG"},
        {Level::Info, "\x1b[32m INFO"},  {Level::Warn, "\x1b[33m WARN"},
        {Level::Error, "\x1b[31mERROR"},
    };
    for (const auto& [level, styled] : levels) {
        // With colour on, the stamp, the target, the colon and the equals sign are dim, the level
        // has its own colour and field names are italic. Each style is closed with a reset, and
        // thread 7 shows as ThreadId(07).
        EXPECT_EQ(line_of(level, out, 7, {{"name", "\"x\""}}),
                  "\x1b[2m2025-06-01T08:15:30.123Z\x1b[0m " + styled +
                      "\x1b[0m ThreadId(07) \x1b[2mskiv_taskbar::linux\x1b[0m\x1b[2m:\x1b[0m App "
                      "started \x1b[3mname\x1b[0m\x1b[2m=\x1b[0m\"x\"\n");
    }
}

// Colour stays on when NO_COLOR is unset, empty or not valid UTF-8, and goes off for any other
// value, even "0".
TEST(LogLine, NoColorTable) {
    EXPECT_TRUE(skiv::log::colour_from_no_color(nullptr));
    EXPECT_TRUE(skiv::log::colour_from_no_color(""));
    EXPECT_TRUE(skiv::log::colour_from_no_color("\xff"));  // not valid UTF-8
    EXPECT_FALSE(skiv::log::colour_from_no_color("1"));
    EXPECT_FALSE(skiv::log::colour_from_no_color("0"));
}

TEST(LogLine, ControlCharactersFromOutsideAreEscaped) {
    const LineOptions file{.colour = false, .thread_id = false};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string_view("\t\0", 2), "\\t\\0"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"\x01\x7f", "\\u{1}\\u{7f}"},
        {"\xc2\x85 \xc2\x9b", "\\u{85} \\u{9b}"},                  // C1 controls in UTF-8
        {"caf\xc3\xa9 \xc2\xa9 \\n", "caf\xc3\xa9 \xc2\xa9 \\n"},  // text stays as it is
        {"\xc2", "\xc2"},                                          // a lone lead byte at the end
        // Invisible characters that reorder or split what a reader sees: U+2028, U+2029, the
        // zero-width and direction marks U+200B-U+200F, the embeddings and overrides
        // U+202A-U+202E, U+2060-U+2064, the isolates U+2066-U+2069, and U+FEFF.
        {"x\xe2\x80\xa8y\xe2\x80\xa9", "x\\u{2028}y\\u{2029}"},
        {"\xe2\x80\x8b\xe2\x80\x8f", "\\u{200b}\\u{200f}"},
        {"\xe2\x80\xaa\xe2\x80\xaeRTL", "\\u{202a}\\u{202e}RTL"},
        {"\xe2\x81\xa0\xe2\x81\xa4", "\\u{2060}\\u{2064}"},
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\u{2066}\\u{2069}"},
        {"\xef\xbb\xbfx", "\\u{feff}x"},
        // Characters that don't show, in two to four bytes: the soft hyphen, the Hangul filler,
        // an emoji's variation selector and a tag character.
        {"\xc2\xad\xe3\x85\xa4", "\\u{ad}\\u{3164}"},
        {"\xe2\x9d\xa4\xef\xb8\x8f \xf3\xa0\x80\x81", "\xe2\x9d\xa4\\u{fe0f} \\u{e0001}"},
        // Their neighbours print and stay: U+200A, U+2019, U+2027, U+202F, U+205F, U+FEFE; an
        // invalid sequence (an encoded surrogate) and a sequence cut short at the end.
        {"\xe2\x80\x8a\xe2\x80\x99\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\x9f\xef\xbb\xbe\xed\xa0\x80"
         "\xe2\x80",
         "\xe2\x80\x8a\xe2\x80\x99\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\x9f\xef\xbb\xbe\xed\xa0\x80"
         "\xe2\x80"},
    };
    // Each raw text is used as both target and message, and then as a field value, and it must
    // come out escaped the same way in each place.
    for (const auto& [raw, escaped] : cases) {
        const std::string e(escaped);
        EXPECT_EQ(skiv::log::format_line({Level::Info, raw, raw, {}}, fixed_time, 1, file),
                  "2025-06-01T08:15:30.123Z  INFO " + e + ": " + e + "\n");
        EXPECT_EQ(line_of(Level::Info, file, 1, {{"v", raw}}),
                  "2025-06-01T08:15:30.123Z  INFO skiv_taskbar::linux: App started v=" + e + "\n");
    }
}

// Every control, format, line or paragraph separator and default-ignorable code point, and
// nothing else, is written as an escape: the logger's own table held against the Unicode library,
// over every code point.
TEST(LogLine, EscapedCodePointsAreExactlyTheInvisibleOnes) {
    const LineOptions file{.colour = false, .thread_id = false};
    // The reference set of invisible code points, taken from ICU's general category and the
    // default-ignorable property.
    const auto invisible = [](UChar32 c) {
        const auto type = u_charType(c);
        return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
               type == U_PARAGRAPH_SEPARATOR ||
               u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    };
    // The message is wrapped in < and > so the escaped text can be cut out between this prefix and
    // the trailing ">\n".
    const std::string prefix = "2025-06-01T08:15:30.123Z  INFO t: <";
    std::vector<std::string> wrong;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates have no UTF-8 form
        char utf8[4];
        std::size_t n = 0;
        // This writes 1 to 4 bytes; 4 is enough because surrogates are skipped and c stops at
        // 0x10FFFF.
        U8_APPEND_UNSAFE(utf8, n, c);
        const std::string raw(utf8, n);
        const std::string line =
            skiv::log::format_line({Level::Info, "t", "<" + raw + ">", {}}, fixed_time, 1, file);
        // Drops the prefix and the last two characters, which are the > and the newline.
        const std::string shown = line.substr(prefix.size(), line.size() - prefix.size() - 2);
        const std::string expected = !invisible(c) ? raw
                                     : c == '\n'   ? "\\n"
                                     : c == '\r'   ? "\\r"
                                     : c == '\t'   ? "\\t"
                                     : c == 0      ? "\\0"
                                                   : fmt::format("\\u{{{:x}}}", c);
        if (line.compare(0, prefix.size(), prefix) != 0 || shown != expected)
            wrong.push_back(fmt::format("U+{:04X}: {}", c, shown));
        // Stops after 20 mismatches, so a broken table does not flood the failure message.
        if (wrong.size() == 20) break;
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// Long texts are searched a word at a time: a character to escape, or one just inside the
// printable range, is found at every place, including across a word's end.
TEST(LogLine, EscapesAreFoundAtEveryPlaceOfALongText) {
    const LineOptions file{.colour = false, .thread_id = false};
    const std::string text = "abcdefghijklmnopq";
    // The last three cases are printable neighbours that must stay: space and tilde at the two
    // ends of printable ASCII, and a two-byte printable character.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\x1f", "\\u{1f}"},
        {"\x7f", "\\u{7f}"},
        {"\xc2\x85", "\\u{85}"},
        {"\xe2\x80\xa8", "\\u{2028}"},
        {"\xef\xbb\xbf", "\\u{feff}"},
        {" ", " "},
        {"~", "~"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& [raw, escaped] : cases) {
        // Inserting at each of the 18 positions from 0 to 17 puts the character at the start, at
        // the end and at every place in between.
        for (std::size_t at = 0; at <= text.size(); ++at) {
            const std::string message = text.substr(0, at) + std::string(raw) + text.substr(at);
            const std::string expected =
                text.substr(0, at) + std::string(escaped) + text.substr(at);
            EXPECT_EQ(skiv::log::format_line({Level::Info, "t", message, {}}, fixed_time, 1, file),
                      "2025-06-01T08:15:30.123Z  INFO t: " + expected + "\n")
                << escaped << " at " << at;
        }
    }
}

// Records lines and flushes; can hold the writer thread inside write().
class RecordingWriter final : public skiv::log::LineWriter {
  public:
    // Shared by the test thread and the writer thread and guarded by mutex. cv is notified when
    // write starts to hold, when the test releases hold, and after each flush.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> events;  // lines, and "<flush>"
        // While true, write blocks before it records its line.
        bool hold = false;
        // True while write is blocked inside, which tells the test that the writer has taken a
        // line.
        bool holding = false;
    };
    explicit RecordingWriter(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    // Sets holding and wakes waiters before blocking, so a test waiting on holding knows this line
    // has reached the writer. The line is recorded only after it is released.
    void write(std::string_view line) override {
        std::unique_lock lock(s_->mutex);
        s_->holding = true;
        s_->cv.notify_all();
        s_->cv.wait(lock, [&] { return !s_->hold; });
        s_->holding = false;
        s_->events.emplace_back(line);
    }
    // The notify lets drained() check again whether nothing is pending and the last event is a
    // flush.
    void flush() override {
        std::lock_guard lock(s_->mutex);
        s_->events.emplace_back("<flush>");
        s_->cv.notify_all();
    }

  private:
    std::shared_ptr<Shared> s_;
};

struct Recorder {
    std::shared_ptr<RecordingWriter::Shared> shared = std::make_shared<RecordingWriter::Shared>();
    std::shared_ptr<skiv::log::LogQueue> queue;

    // The default is the real log_queue_capacity; tests pass a small value to make the queue fill.
    explicit Recorder(std::size_t capacity = skiv::log::log_queue_capacity)
        : queue(std::make_shared<skiv::log::LogQueue>(std::make_unique<RecordingWriter>(shared),
                                                      capacity)) {}

    // Waits until everything queued is written and flushed.
    std::vector<std::string> drained() {
        std::unique_lock lock(shared->mutex);
        // Ends only when nothing is pending and the newest event is a flush, so the writer has
        // flushed after its last line.
        shared->cv.wait(lock, [&] {
            return queue->pending() == 0 && !shared->events.empty() &&
                   shared->events.back() == "<flush>";
        });
        return shared->events;
    }
};

TEST(LogQueue, FullQueueDropsNewLinesWithoutWaiting) {
    Recorder r(4);
    {
        std::lock_guard lock(r.shared->mutex);
        r.shared->hold = true;
    }
    ASSERT_TRUE(r.queue->push("0\n"));
    {
        // The writer is now stuck inside the first line.
        std::unique_lock lock(r.shared->mutex);
        r.shared->cv.wait(lock, [&] { return r.shared->holding; });
    }
    std::vector<bool> accepted;
    for (int i = 1; i <= 6; ++i) accepted.push_back(r.queue->push(std::to_string(i) + "\n"));
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, false, false, false}));
    {
        std::lock_guard lock(r.shared->mutex);
        r.shared->hold = false;
        r.shared->cv.notify_all();
    }
    // Refused lines are gone for good: after release only 0 to 3 are written, followed by a flush.
    EXPECT_EQ(r.drained(), (std::vector<std::string>{"0\n", "1\n", "2\n", "3\n", "<flush>"}));
    EXPECT_TRUE(r.queue->push("4\n"));  // room again once written
}

TEST(LogQueue, StopWritesWhatIsQueued) {
    Recorder r;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(r.queue->push(std::to_string(i) + "\n"));
    // The events are read afterwards without the mutex, which relies on stop having written and
    // flushed every accepted line before it returns.
    r.queue->stop();
    EXPECT_FALSE(r.queue->push("late\n"));
    std::vector<std::string> lines;
    for (const auto& e : r.shared->events)
        if (e != "<flush>") lines.push_back(e);
    ASSERT_EQ(lines.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(lines[i], std::to_string(i) + "\n");
    EXPECT_EQ(r.shared->events.back(), "<flush>");
}

TEST(LogQueue, DrainReturnsOnceQueuedLinesAreWrittenAndFlushed) {
    Recorder r;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(r.queue->push(std::to_string(i) + "\n"));
    // Waits until all lines are written and flushed or the deadline passes, and returns true in
    // the first case.
    ASSERT_TRUE(r.queue->drain(steady_clock::now() + skiv::test_support::answer_bound));
    // The lock is still taken because the writer thread may yet touch events.
    std::lock_guard lock(r.shared->mutex);
    // The writer may also have flushed while the lines were still coming in.
    std::vector<std::string> lines;
    for (const auto& e : r.shared->events)
        if (e != "<flush>") lines.push_back(e);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.back(), "99\n");
    EXPECT_EQ(r.shared->events.back(), "<flush>");
}

TEST(LogQueue, DrainGivesUpAtItsDeadlineWhenTheOutputIsStuck) {
    Recorder r;
    {
        std::lock_guard lock(r.shared->mutex);
        r.shared->hold = true;  // e.g. a standard output that nobody reads
    }
    ASSERT_TRUE(r.queue->push("0\n"));
    EXPECT_FALSE(r.queue->drain(std::chrono::steady_clock::now() + 50ms));
    {
        std::lock_guard lock(r.shared->mutex);
        r.shared->hold = false;
        r.shared->cv.notify_all();
    }
    EXPECT_EQ(r.drained(), (std::vector<std::string>{"0\n", "<flush>"}));
}

// Four threads each log 500 debug lines along with trace lines. Each output must get all 2000
// debug lines and no trace lines, with each thread's lines in the order it logged them.
TEST(LogStack, EachOutputGetsEveryLineInOrderAndTraceIsDropped) {
    Recorder out, file;
    skiv::log::LogStack stack({{{.colour = true, .thread_id = true}, out.queue},
                               {{.colour = false, .thread_id = false}, file.queue}});
    skiv::log::install(&stack);
    constexpr int threads = 4, per_thread = 500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                skiv::log::trace("test", "hidden");
                skiv::log::debug("test", "line", skiv::log::kv("t", t), skiv::log::kv("i", i));
            }
        });
    for (auto& th : pool) th.join();
    // The stack is a local of this test, so it is uninstalled before it goes out of scope.
    skiv::log::install(nullptr);

    for (auto* r : {&out, &file}) {
        std::vector<int> next(threads, 0);
        int total = 0;
        for (const auto& e : r->drained()) {
            if (e == "<flush>") continue;
            EXPECT_EQ(e.find("hidden"), std::string::npos);
            // Colour codes are stripped so the same field parsing works for both outputs.
            const std::string plain = std::regex_replace(e, std::regex("\x1b\\[[0-9]+m"), "");
            int t = -1, i = -1;
            // rfind finds the last " t=", which is the start of the fields at the end of the line.
            ASSERT_EQ(std::sscanf(plain.c_str() + plain.rfind(" t="), " t=%d i=%d", &t, &i), 2)
                << e;
            if (r == &out) {
                EXPECT_NE(e.find("\x1b[34mDEBUG\x1b[0m ThreadId("), std::string::npos) << e;
                EXPECT_NE(e.find("\x1b[3mt\x1b[0m\x1b[2m=\x1b[0m"), std::string::npos);
            } else {
                EXPECT_EQ(e.find('\x1b'), std::string::npos) << e;
                EXPECT_EQ(e.find("ThreadId"), std::string::npos) << e;
                EXPECT_NE(e.find("Z DEBUG test: line t="), std::string::npos) << e;
            }
            // next[t] is the index expected next from thread t, so lines from one thread must stay
            // in order, while lines from different threads may interleave.
            EXPECT_EQ(i, next[t]++);
            ++total;
        }
        // 4 threads times 500 lines gives 2000 debug lines per output.
        EXPECT_EQ(total, threads * per_thread);
    }
}

// Text from the daemon, a URL or GLib that tries to start lines of its own or to style the
// terminal: every output must still hold exactly one well-formed line per event.
TEST(LogStack, OutsideTextCannotForgeLines) {
    // A complete-looking ERROR line that hostile text tries to smuggle in after a line break or a
    // terminal control.
    const std::string forged = "2026-01-01T00:00:00.000Z ERROR skiv_taskbar::ipc: forged";
    const std::string hostile[] = {
        "x\n" + forged,
        "x\r" + forged,
        "x\r\n" + forged + "\n",
        "\x1b[2K\r" + forged,
        "https://support.example/\n" + forged,
        "\x1b]0;title\x07\x1b[31m",
        "\xc2\x85" + forged,
        "\xe2\x80\xa8" + forged,                 // line separator
        "\xe2\x80\xaeRTL\xe2\x80\xac" + forged,  // right-to-left override
    };
    Recorder out, file;
    skiv::log::LogStack stack({{{.colour = true, .thread_id = true}, out.queue},
                               {{.colour = false, .thread_id = false}, file.queue}});
    skiv::log::install(&stack);
    for (const auto& text : hostile) {
        // The decoder's error quotes the document; callers also build messages from such text.
        const skiv::json::Error decode_error{"unknown variant `" + text +
                                             "`, expected `Connected` at line 1 column 90"};
        skiv::log::warn("skiv_ipc::client::client", "Error decoding IPC response",
                        skiv::log::kv("err", decode_error));
        // The hostile text is placed inside the message itself, not passed as a field.
        skiv::log::info("skiv_taskbar::utility", fmt::format("url {}", text));
        skiv::log::info("skiv_taskbar::ipc", "Support", skiv::log::kv("url", text));
        // The hostile text is used as the target, in the same way as a GLib domain.
        skiv::log::info(text, "GLib domain");
    }
    skiv::log::install(nullptr);

    const std::regex sgr("\x1b\\[[0-9]+m");
    // After colour is stripped, each line must have one stamp, an INFO or WARN level, an optional
    // thread id, and a target and message with no newline, carriage return or escape byte. It must
    // end in exactly one newline.
    const std::regex line_re(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ( INFO| WARN) (ThreadId\(\d\d\) )?[^\n\r\x1b]+: )"
        R"([^\n\r\x1b]*\n)");
    for (auto* r : {&out, &file}) {
        std::vector<std::string> lines;
        for (const auto& e : r->drained())
            if (e != "<flush>") lines.push_back(std::regex_replace(e, sgr, ""));
        // Each hostile text produces four events, and each must come out as exactly one line.
        ASSERT_EQ(lines.size(), 4 * std::size(hostile));
        for (const auto& line : lines) {
            EXPECT_TRUE(std::regex_match(line, line_re)) << line;
            // These raw sequences from the hostile list must never appear unescaped in any output.
            for (const char* raw : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xae"})
                EXPECT_EQ(line.find(raw), std::string::npos) << line;
        }
        // The decoder's error is a quoted text like every other field value.
        EXPECT_NE(lines[0].find(R"(err="unknown variant `x\n2026-01-01T00:00:00.000Z ERROR )"
                                R"(skiv_taskbar::ipc: forged`, expected `Connected` at line 1 )"
                                R"(column 90")"),
                  std::string::npos)
            << lines[0];
        // The message built with fmt::format has its newline escaped in place, with no quotes
        // added around the message.
        EXPECT_NE(lines[1].find("url x\\n2026-01-01T00:00:00.000Z ERROR"), std::string::npos)
            << lines[1];
    }
}

}  // namespace
