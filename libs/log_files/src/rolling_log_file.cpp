#include "log_files/rolling_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace skiv::log {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Writes all of data, retrying interrupted writes. Returns how much was written and the error
// that stopped it, if any.
std::pair<std::size_t, std::error_code> write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {done, last_error()};
        }
        if (n == 0) return {done, std::make_error_code(std::errc::io_error)};
        done += static_cast<std::size_t>(n);
    }
    return {done, {}};
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

class LogFileCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "log file"; }
    std::string message(int value) const override {
        switch (static_cast<LogFileError>(value)) {
            case LogFileError::NotARegularFile:
                return "not a regular file";
        }
        return "unknown error";
    }
};

const LogFileCategory log_file_category;

// Linking the log file to the null device is the usual way to turn it off; writes to it never
// block. Known by its device number, wherever its node lives.
bool is_null_device(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    struct stat null {};
    return ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
}

bool is_taken(const struct stat& st) {
    return S_ISREG(st.st_mode) || is_null_device(st);
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

SystemTime period_start(RollPeriod period, SystemTime t) {
    using namespace std::chrono;
    switch (period) {
        case RollPeriod::Daily:
            return floor<days>(t);
        case RollPeriod::Hourly:
            return floor<hours>(t);
        case RollPeriod::Minutely:
            return floor<minutes>(t);
    }
    return t;
}

bool RollCondition::should_roll(SystemTime now, std::uint64_t current_size) {
    bool roll = false;
    // A clock that went back into an earlier period rolls as well.
    if (period && last_write)
        roll = period_start(*period, now) != period_start(*period, *last_write);
    if (max_size && current_size >= *max_size) roll = true;
    last_write = now;
    return roll;
}

std::error_code make_error_code(LogFileError e) {
    return {static_cast<int>(e), log_file_category};
}

std::string os_error_display(std::error_code ec) {
    if (ec.category() == log_file_category) return ec.message();
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

Result<RollingLogFile, std::error_code> RollingLogFile::create(
    std::filesystem::path path, RollCondition condition, std::size_t old_files,
    std::optional<std::size_t> buffer_capacity, Clock clock) {
    RollingLogFile file(std::move(path), condition, old_files,
                        buffer_capacity.value_or(default_buffer_capacity), std::move(clock));
    if (auto ec = file.open()) return Err(ec);
    return file;
}

RollingLogFile::RollingLogFile(std::filesystem::path path, RollCondition condition,
                               std::size_t old_files, std::size_t capacity, Clock clock)
    : path_(std::move(path)),
      condition_(condition),
      old_files_(std::max<std::size_t>(old_files, 1)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      clock_(std::move(clock)) {}

RollingLogFile::RollingLogFile(RollingLogFile&& other) noexcept
    : path_(std::move(other.path_)),
      condition_(other.condition_),
      old_files_(other.old_files_),
      capacity_(other.capacity_),
      clock_(std::move(other.clock_)),
      size_(other.size_),
      fd_(std::exchange(other.fd_, -1)),
      null_device_(other.null_device_),
      buffer_(std::move(other.buffer_)) {}

RollingLogFile& RollingLogFile::operator=(RollingLogFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        condition_ = other.condition_;
        old_files_ = other.old_files_;
        capacity_ = other.capacity_;
        clock_ = std::move(other.clock_);
        size_ = other.size_;
        fd_ = std::exchange(other.fd_, -1);
        null_device_ = other.null_device_;
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

RollingLogFile::~RollingLogFile() {
    // Dropping the writer does not push its buffer out: lines still buffered are lost.
    close();
}

std::error_code RollingLogFile::open() {
    // Only a regular file or the null device is taken (symbolic links followed). Without
    // O_NONBLOCK a FIFO in its place would hold the open until someone reads it, which may be
    // never; O_NOCTTY keeps a terminal from becoming ours before it is refused.
    const int fd = ::open(path_.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        // The open's own error would name another cause for a FIFO that nobody reads (ENXIO), a
        // directory (EISDIR) or a socket.
        const std::error_code ec = last_error();
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && !is_taken(st)) return LogFileError::NotARegularFile;
        return ec;
    }
    struct stat st {};
    std::error_code ec;
    if (::fstat(fd, &st) != 0)
        ec = last_error();
    else if (!is_taken(st))
        ec = LogFileError::NotARegularFile;
    else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        ec = last_error();
    if (ec) {
        ::close(fd);
        return ec;
    }
    fd_ = fd;
    null_device_ = is_null_device(st);
    size_ = static_cast<std::uint64_t>(st.st_size);
    buffer_.clear();
    buffer_.reserve(capacity_);
    return {};
}

void RollingLogFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    null_device_ = false;
    buffer_.clear();
}

Result<Ok, std::error_code> RollingLogFile::flush() {
    if (fd_ < 0 || buffer_.empty()) return Ok{};
    auto [done, ec] = write_all(fd_, buffer_);
    buffer_.erase(0, done);  // what failed stays for the next try
    if (ec) return Err(ec);
    return Ok{};
}

std::filesystem::path RollingLogFile::copy_path(std::size_t n) const {
    auto p = path_;
    p += "." + std::to_string(n);
    return p;
}

void RollingLogFile::warn(std::error_code ec) const {
    const auto line = fmt::format("WARNING: Failed to rotate logfile {}: {}\n",
                                  utf8_lossy(path_.native()), os_error_display(ec));
    std::fputs(line.c_str(), stderr);
}

void RollingLogFile::roll() {
    if (auto flushed = flush(); !flushed) {
        warn(flushed.error());
        return;
    }
    close();
    size_ = 0;
    ::unlink(copy_path(old_files_).c_str());

    // A missing source is no error; of the others, the last one is reported.
    std::error_code move_error;
    const auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) move_error = last_error();
    };
    for (std::size_t n = old_files_ - 1; n >= 1; --n) move(copy_path(n), copy_path(n + 1));
    move(path_, copy_path(1));

    if (move_error) {
        warn(move_error);
        return;
    }
    if (auto ec = open()) warn(ec);
}

Result<std::size_t, std::error_code> RollingLogFile::write(std::string_view line) {
    if (line.empty()) return std::size_t{0};
    // The null device is the log turned off: a roll would move its link away and start a real
    // file in its place.
    if (condition_.should_roll(clock_(), size_) && !null_device_) roll();
    if (fd_ < 0) {
        if (auto ec = open()) return Err(ec);
    }
    if (buffer_.size() + line.size() > capacity_) {
        if (auto flushed = flush(); !flushed) return Err(flushed.error());
    }
    if (line.size() >= capacity_) {
        // Too big for the buffer: straight to the file.
        auto [done, ec] = write_all(fd_, line);
        size_ += done;
        if (ec) return Err(ec);
    } else {
        buffer_.append(line);
        size_ += line.size();
    }
    return line.size();
}

}  // namespace skiv::log
