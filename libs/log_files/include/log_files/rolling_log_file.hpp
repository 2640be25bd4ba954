#pragma once
// An append-only log file that rolls over by size and by calendar period:
//   path -> path.1 -> path.2 ... -> path.N (oldest, dropped on the next roll).
// Used by one writer thread only, so it does no locking of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace skiv::log {

using SystemTime = std::chrono::system_clock::time_point;

enum class RollPeriod : std::uint8_t { Daily, Hourly, Minutely };

// Start of the UTC period that holds t.
SystemTime period_start(RollPeriod period, SystemTime t);

struct RollCondition {
    std::optional<std::uint64_t> max_size = {};
    std::optional<RollPeriod> period = {};
    std::optional<SystemTime> last_write = {};  // none until the first check

    // Decides whether to roll before writing at `now` with `current_size` bytes in the file, and
    // records `now` as the previous write time.
    bool should_roll(SystemTime now, std::uint64_t current_size);
};

// The log file's own errors, beside the operating system's.
enum class LogFileError { NotARegularFile = 1 };
std::error_code make_error_code(LogFileError e);

// How a failed open or roll shows its error: an operating-system error as "<description> (os
// error N)", the log file's own by its description alone.
std::string os_error_display(std::error_code ec);

class RollingLogFile {
  public:
    using Clock = std::function<SystemTime()>;
    static constexpr std::size_t default_buffer_capacity = 8192;

    // Opens the file at once (append, create, 0666 before the umask). Only a regular file or the
    // null device (after symbolic links) is taken; anything else is refused without waiting, as
    // LogFileError::NotARegularFile. The reopen after a roll does the same.
    static Result<RollingLogFile, std::error_code> create(
        std::filesystem::path path, RollCondition condition, std::size_t old_files,
        std::optional<std::size_t> buffer_capacity = std::nullopt,
        Clock clock = &std::chrono::system_clock::now);

    RollingLogFile(RollingLogFile&& other) noexcept;
    RollingLogFile& operator=(RollingLogFile&& other) noexcept;
    RollingLogFile(const RollingLogFile&) = delete;
    RollingLogFile& operator=(const RollingLogFile&) = delete;
    ~RollingLogFile();

    // Writes one whole line, rolling first when due; the null device is never rolled. An empty
    // line writes nothing and checks nothing. Returns the number of bytes taken.
    Result<std::size_t, std::error_code> write(std::string_view line);

    // Pushes the write buffer to the file; nothing to do while no file is open.
    Result<Ok, std::error_code> flush();

    std::uint64_t current_size() const { return size_; }
    bool is_open() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

  private:
    RollingLogFile(std::filesystem::path path, RollCondition condition, std::size_t old_files,
                   std::size_t capacity, Clock clock);

    std::error_code open();
    void close() noexcept;
    void roll();
    std::filesystem::path copy_path(std::size_t n) const;
    void warn(std::error_code ec) const;

    std::filesystem::path path_;
    RollCondition condition_;
    std::size_t old_files_;
    std::size_t capacity_;
    Clock clock_;
    std::uint64_t size_ = 0;
    int fd_ = -1;
    bool null_device_ = false;  // the open file is the null device
    std::string buffer_;
};

}  // namespace skiv::log

template <>
struct std::is_error_code_enum<skiv::log::LogFileError> : std::true_type {};
