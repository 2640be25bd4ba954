/*
 * Registers itself as the log sink on construction and installs nullptr on destruction. Each
 * consumed event becomes one text line stored in a vector. consume, lines, clear and count all
 * take the same mutex, so a test can inspect lines while other threads log.
 */
#pragma once
// A sink for tests: keeps each event as "LEVEL target: message name=value ...".

#include <mutex>
#include <string>
#include <vector>

#include "log_files/log.hpp"

namespace skiv::log {

class CaptureSink final : public Sink {
  public:
    CaptureSink() { install(this); }
    ~CaptureSink() override { install(nullptr); }
    // Copying is deleted since each instance installs itself on construction.
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    void consume(const Event& e) noexcept override {
        // The level's integer value selects the name, from TRACE at 0 to ERROR at 4.
        static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
        // The line is formatted before the lock is taken, keeping the locked section to the push.
        std::string line =
            fmt::format("{} {}: {}", names[static_cast<int>(e.level)], e.target, e.message);
        for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can use it after logging resumes.
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Number of kept lines that contain the text.
    std::size_t count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        // Each line counts once, however often the text occurs in it.
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace skiv::log
