/*
 * Checks RollingLogFile's size and period rolls, how it numbers and drops old copies, its write
 * buffer, and which kinds of file it agrees to open. Each fixture test gets a fresh temporary
 * directory, and gui.log inside it is the log. make() hands the file a clock that reads now_, so a
 * test moves time by changing now_ between writes. file(n) names the n-th rolled copy. FifoRelease
 * wraps any open that could block on a FIFO, so such a test fails instead of hanging.
 */
#include "log_files/rolling_log_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;
using skiv::log::RollCondition;
using skiv::log::RollingLogFile;
using skiv::log::RollPeriod;
using skiv::log::SystemTime;

namespace {

// Opening a FIFO for writing waits until someone opens it for reading. Should the code under test
// do that, this opens the read end after a while, so that the test fails instead of hanging.
class FifoRelease {
  public:
    // The thread waits up to 3s for the destructor. If the destructor has not come by then, it
    // opens the read end without blocking, which lets a blocked write-side open go ahead, and
    // closes it again at once.
    explicit FifoRelease(fs::path fifo)
        : thread_([this, fifo = std::move(fifo)] {
              std::unique_lock lock(mutex_);
              // The predicate form returns true only when done_ is set, so a finished test never
              // opens the FIFO.
              if (done_cv_.wait_for(lock, 3s, [this] { return done_; })) return;
              const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
          }) {}
    // done_ is set under the lock so the waiting thread's predicate sees it. join() then bounds
    // the destructor's wait to about 3s.
    ~FifoRelease() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    // This member is declared last so the mutex, the condition variable and the flag are built
    // before the thread starts using them.
    std::thread thread_;
};

class RollingLogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "rolling-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why templ itself becomes the directory
        // name.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        log_ = dir_ / "gui.log";
    }
    // remove_all removes symlinks themselves and not their targets, so links to /dev/null or
    // elsewhere are safe to clear.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(int n) const {
        // file(0) is gui.log itself and file(2) is gui.log.2.
        return n == 0 ? log_ : fs::path(log_.string() + "." + std::to_string(n));
    }

    static void put(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string get(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The lambda captures this, so any change to now_ made after make() is still seen by the file.
    RollingLogFile make(RollCondition cond, std::size_t old_files = 3) {
        auto f =
            RollingLogFile::create(log_, cond, old_files, std::nullopt, [this] { return now_; });
        EXPECT_TRUE(f.ok());
        return std::move(f).value();
    }

    static void write(RollingLogFile& f, std::string_view line) {
        auto r = f.write(line);
        ASSERT_TRUE(r.ok()) << r.error().message();
        // A write counts as good only if it reports the whole line as written.
        ASSERT_EQ(*r, line.size());
    }

    fs::path dir_;
    fs::path log_;
    // A fixed starting time, so that period boundaries are the same on every run.
    SystemTime now_ = sys_days{2025y / 6 / 1} + 8h;
};

// The size check happens before each line is written. After two 6-byte lines the size is 12, and
// 12 >= 12, so the third line goes into a fresh file.
TEST_F(RollingLogFileTest, RollsBeforeTheLineAfterTheSizeIsReached) {
    auto f = make({.max_size = 12});
    write(f, "12345\n");
    write(f, "67890\n");  // size 6 < 12: stays
    EXPECT_EQ(f.current_size(), 12u);
    write(f, "abcde\n");  // size 12 >= 12: new file first
    write(f, "fghij\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(get(file(1)), "12345\n67890\n");
    EXPECT_EQ(get(log_), "abcde\nfghij\n");
    EXPECT_FALSE(fs::exists(file(2)));
}

// A file left at the bound by an earlier run already counts toward the size, so the very first
// line rolls it away.
TEST_F(RollingLogFileTest, FullFileFromAnEarlierRunRollsAtTheFirstLine) {
    put(log_, std::string(10485760, 'x'));
    auto f = make({.max_size = 10485760, .period = RollPeriod::Daily});
    EXPECT_EQ(f.current_size(), 10485760u);
    write(f, "App started\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(fs::file_size(file(1)), 10485760u);
    EXPECT_EQ(get(log_), "App started\n");
}

// With old_files 3 and k = 3, copy1 moves to .2, copy2 to .3, and copy3 is dropped, so .4 never
// appears.
TEST_F(RollingLogFileTest, RollsEachCopyUpAndDropsTheOldest) {
    // k = number of rolled copies already there, next to gui.log.
    for (int k = 0; k <= 3; ++k) {
        SCOPED_TRACE(k);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        put(log_, "current\n");
        for (int n = 1; n <= k; ++n) put(file(n), "copy" + std::to_string(n) + "\n");
        auto f = make({.max_size = 1});
        write(f, "new\n");
        ASSERT_TRUE(f.flush().ok());
        EXPECT_EQ(get(log_), "new\n");
        EXPECT_EQ(get(file(1)), "current\n");
        for (int n = 2; n <= 3; ++n) {
            // gui.log.n holds the old copy n-1 only when that copy existed.
            if (n - 1 <= k)
                EXPECT_EQ(get(file(n)), "copy" + std::to_string(n - 1) + "\n");
            else
                EXPECT_FALSE(fs::exists(file(n)));
        }
        EXPECT_FALSE(fs::exists(file(4)));
    }
}

// A missing gui.log starts at size 0. "aaaa\n" is 5 bytes, and 5 >= 4, so the second line rolls
// even though no file existed at creation.
TEST_F(RollingLogFileTest, NoFileYetStillRolls) {
    auto f = make({.max_size = 4});
    write(f, "aaaa\n");
    write(f, "bbbb\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(get(file(1)), "aaaa\n");
    EXPECT_EQ(get(log_), "bbbb\n");
}

// Even with zero old files, one copy survives: the stale gui.log.1 is replaced by "first\n" and
// nothing reaches .2.
TEST_F(RollingLogFileTest, ZeroOldFilesKeepsOne) {
    put(file(1), "older\n");
    auto f = make({.max_size = 1}, 0);
    write(f, "first\n");
    write(f, "second\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(get(file(1)), "first\n");
    EXPECT_EQ(get(log_), "second\n");
    EXPECT_FALSE(fs::exists(file(2)));
}

TEST_F(RollingLogFileTest, DailyRollOnlyAfterMidnightWithinTheRun) {
    put(log_, "from yesterday\n");  // a restart alone never rolls
    // The clock starts at 23:59:59. Adding 2s crosses midnight and rolls; the further hour stays
    // in the same day.
    now_ = sys_days{2025y / 6 / 1} + 23h + 59min + 59s;
    auto f = make({.max_size = 10485760, .period = RollPeriod::Daily});
    write(f, "before midnight\n");
    now_ += 2s;
    write(f, "after midnight\n");
    now_ += 1h;
    write(f, "same day\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(get(file(1)), "from yesterday\nbefore midnight\n");
    EXPECT_EQ(get(log_), "after midnight\nsame day\n");
}

// Times of day in the cases: base is 10:30:30. +13h gives 23:30:30, the same day; +14h gives
// 00:30:30, the next day. For Hourly, +29min gives 10:59:30 and +30min gives 11:00:30. For
// Minutely, +29s gives 10:30:59 and +30s gives 10:31:00.
TEST(RollCondition, PeriodBoundaries) {
    const SystemTime base = sys_days{2025y / 6 / 1} + 10h + 30min + 30s;
    struct Case {
        RollPeriod period;
        SystemTime previous;
        SystemTime now;
        bool roll;
    };
    const std::vector<Case> cases = {
        {RollPeriod::Daily, base, base + 13h, false},
        {RollPeriod::Daily, base, base + 14h, true},
        {RollPeriod::Daily, base, base - 11h, true},  // clock went back into the previous day
        {RollPeriod::Hourly, base, base + 29min, false},
        {RollPeriod::Hourly, base, base + 30min, true},
        {RollPeriod::Minutely, base, base + 29s, false},
        {RollPeriod::Minutely, base, base + 30s, true},
    };
    for (const auto& c : cases) {
        RollCondition cond{.period = c.period};
        // The first call only records the time; each case's second call is judged against it.
        EXPECT_FALSE(cond.should_roll(c.previous, 0));  // nothing to compare with yet
        EXPECT_EQ(cond.should_roll(c.now, 0), c.roll)
            << static_cast<int>(c.period) << " " << (c.now - c.previous).count();
    }
}

// The existing 5 bytes already exceed the bound of 1, yet an empty line returns 0 and neither
// rolls nor adds bytes.
TEST_F(RollingLogFileTest, EmptyLineNeitherRollsNorWrites) {
    put(log_, "full\n");
    auto f = make({.max_size = 1});
    auto r = f.write("");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 0u);
    EXPECT_FALSE(fs::exists(file(1)));
    EXPECT_EQ(f.current_size(), 5u);
}

// The buffer holds 8192 bytes. 81 lines make 8100 bytes, which fit. The 82nd would make 8200, so
// the 8100 buffered bytes are written out first and the new line stays buffered until flush().
TEST_F(RollingLogFileTest, LinesWaitInTheBufferUntilFlushOrFull) {
    auto f = make({});
    const std::string line(100, 'a');
    write(f, line);
    EXPECT_EQ(fs::file_size(log_), 0u);
    EXPECT_EQ(f.current_size(), 100u);            // buffered bytes count
    for (int i = 0; i < 81; ++i) write(f, line);  // 8200 bytes: the 82nd line overflows 8192
    EXPECT_EQ(fs::file_size(log_), 8100u);
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(fs::file_size(log_), 8200u);
}

TEST_F(RollingLogFileTest, FailedMoveWarnsAndAppendsToTheSameFile) {
    // Renaming a file onto a directory fails, so this directory blocks the day-two roll.
    fs::create_directory(file(1));  // gui.log can't be moved onto a directory
    put(file(1) / "keep", "x");
    auto f = make({.period = RollPeriod::Daily}, 1);
    write(f, "day one\n");
    now_ += 24h;
    ::testing::internal::CaptureStderr();
    write(f, "day two\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "WARNING: Failed to rotate logfile " + log_.string() +
                       ": Is a directory (os error 21)\n");
    // One hour later is the same day, so this line appends without another roll.
    now_ += 1h;
    write(f, "later\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(get(log_), "day one\nday two\nlater\n");
    EXPECT_TRUE(fs::is_directory(file(1)));
}

TEST_F(RollingLogFileTest, OpenFailureIsReturned) {
    // create fails on the open because the parent directory does not exist.
    auto f = RollingLogFile::create(dir_ / "missing" / "gui.log", {}, 3);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(skiv::log::os_error_display(f.error()), "No such file or directory (os error 2)");
}

// Each kind is set up in an emptied directory. Only a link to a regular file or to /dev/null may
// open.
TEST_F(RollingLogFileTest, OnlyARegularFileOrTheNullDeviceIsOpenedAndLinksAreFollowed) {
    const fs::path elsewhere = dir_ / "elsewhere";
    const fs::path fifo = dir_ / "fifo";
    enum Kind { Fifo, FifoWithReader, LinkToFifo, Directory, LinkToZero, LinkToFile, LinkToNull };
    for (const Kind kind :
         {Fifo, FifoWithReader, LinkToFifo, Directory, LinkToZero, LinkToFile, LinkToNull}) {
        SCOPED_TRACE(kind);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        int reader = -1;
        switch (kind) {
            case Fifo:
                ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
                break;
            case FifoWithReader:
                ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
                // A reader is kept open here, so a write-side open of this FIFO would not block;
                // even so, the FIFO must be refused.
                reader = ::open(log_.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                break;
            case LinkToFifo:
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                fs::create_symlink(fifo, log_);
                break;
            case Directory:
                fs::create_directory(log_);
                break;
            case LinkToZero:  // a character device, but not the null device
                fs::create_symlink("/dev/zero", log_);
                break;
            case LinkToFile:
                put(elsewhere, "kept\n");
                fs::create_symlink(elsewhere, log_);
                break;
            case LinkToNull:
                fs::create_symlink("/dev/null", log_);
                break;
        }
        auto f = [&] {
            // For LinkToFifo the release opens the FIFO node itself, which is where a blocked open
            // would wait.
            const FifoRelease release(kind == LinkToFifo ? fifo : log_);
            return RollingLogFile::create(log_, {}, 3);
        }();
        if (reader >= 0) ::close(reader);
        if (kind != LinkToFile && kind != LinkToNull) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.error(), skiv::log::LogFileError::NotARegularFile);
            EXPECT_EQ(skiv::log::os_error_display(f.error()), "not a regular file");
            continue;
        }
        ASSERT_TRUE(f.ok()) << f.error().message();
        write(*f, "line\n");
        ASSERT_TRUE(f->flush().ok());
        if (kind == LinkToFile) {
            EXPECT_EQ(get(elsewhere), "kept\nline\n");
        }
        // Writing goes through the link and leaves it in place; it is never replaced by a regular
        // file.
        EXPECT_TRUE(fs::is_symlink(log_));
    }
}

// A log linked to the null device is turned off: no roll moves the link away, starts a real file in
// its place or touches the copies an earlier run left.
TEST_F(RollingLogFileTest, ALinkToTheNullDeviceIsNeverRolled) {
    struct Case {
        const char* name;
        RollCondition condition;
        nanoseconds step;  // the clock's advance before each line
        int copies;        // gui.log.1 and up, left by an earlier run
    };
    const std::vector<Case> cases = {
        {"size bound", {.max_size = 12}, 0ns, 0},
        {"size bound", {.max_size = 12}, 0ns, 3},
        {"midnight", {.period = RollPeriod::Daily}, 24h, 0},
        {"midnight", {.period = RollPeriod::Daily}, 24h, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", copies " + std::to_string(c.copies));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        fs::create_symlink("/dev/null", log_);
        std::map<std::string, std::string> before;  // the copies by name, with their text
        for (int n = 1; n <= c.copies; ++n) {
            put(file(n), "copy" + std::to_string(n) + "\n");
            before[file(n).filename()] = get(file(n));
        }
        auto f = make(c.condition);
        ::testing::internal::CaptureStderr();
        // Each "line i\n" is 7 bytes, so eight lines pass the 12-byte bound. In the daily cases
        // each step crosses a midnight.
        for (int i = 0; i < 8; ++i) {
            now_ += c.step;
            write(f, "line " + std::to_string(i) + "\n");
        }
        ASSERT_TRUE(f.flush().ok());
        // An empty stderr means no roll was even attempted, since a failed move would print a
        // warning.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        // This overload returns an empty path instead of throwing when gui.log is no longer a
        // link, so the check fails cleanly.
        std::error_code not_a_link;
        EXPECT_EQ(fs::read_symlink(log_, not_a_link), fs::path("/dev/null"));
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path() != log_) after[entry.path().filename()] = get(entry.path());
        EXPECT_EQ(after, before);
    }
}

// The file is reopened by name after a roll and taken or refused as at the start: a FIFO found
// there is a failed open (the line is lost and the next line tries again), the null device is
// taken.
TEST_F(RollingLogFileTest, AtReopenAFifoIsRefusedAndTheNullDeviceTaken) {
    fs::create_directory(file(1));  // the roll can't move gui.log away, so what is there stays
    put(file(1) / "keep", "x");
    auto f = make({.period = RollPeriod::Daily}, 1);
    write(f, "day one\n");
    ASSERT_TRUE(f.flush().ok());
    // After flushing, gui.log is swapped for a FIFO so that the roll's reopen meets it.
    fs::remove(log_);
    ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);

    now_ += 24h;
    ::testing::internal::CaptureStderr();
    // The 24h step rolls. The move fails, the reopen by name finds the FIFO and refuses it, and
    // the release keeps that open from blocking.
    const auto written = [&] {
        const FifoRelease release(log_);
        return f.write("day two\n");
    }();
    ::testing::internal::GetCapturedStderr();  // the failed move's warning
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), skiv::log::LogFileError::NotARegularFile);
    // After the refused reopen the file stays closed, and "day two" is lost.
    EXPECT_FALSE(f.is_open());

    fs::remove(log_);
    // With the FIFO gone, this write retries the open and creates a regular gui.log holding only
    // "later".
    write(f, "later\n");
    ASSERT_TRUE(f.flush().ok());
    EXPECT_EQ(get(log_), "later\n");

    fs::remove(log_);
    // At the next roll's reopen, a link to the null device is accepted and stays a link.
    fs::create_symlink("/dev/null", log_);
    now_ += 24h;
    ::testing::internal::CaptureStderr();
    write(f, "day three\n");
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.is_open());
    ASSERT_TRUE(f.flush().ok());
    EXPECT_TRUE(fs::is_symlink(log_));
}

}  // namespace
