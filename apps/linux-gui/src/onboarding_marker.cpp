#include "onboarding_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace skiv::gui {

namespace {

// O_NONBLOCK keeps a FIFO from stalling the open; O_NOFOLLOW refuses a link in the marker's place.
constexpr int safe_flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// "1" or "0"; one byte more tells a marker with trailing bytes from an exact one.
constexpr std::size_t marker_read_limit = 2;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

MarkerError failure(std::string_view operation, int error) {
    return {operation, std::strerror(error)};
}

// Devices, FIFOs, sockets and directories are refused before any read or write.
std::optional<MarkerError> not_regular(const Fd& fd, std::string_view operation) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(operation, errno);
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return failure(operation, EISDIR);
    return MarkerError{operation, "Not a regular file"};
}

bool write_marker_byte(const Fd& fd, bool accepted) {
    const char byte = accepted ? '1' : '0';
    return ::pwrite(fd.get(), &byte, 1, 0) == 1;
}

}  // namespace

Result<bool, MarkerError> read_onboarding_marker(const std::string& path) {
    {
        // O_EXCL never follows a link, so a dangling one can't make us create its target.
        const Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | safe_flags, 0666));
        if (out) {
            if (!write_marker_byte(out, false)) return Err(failure("Writing to", errno));
        } else if (errno != EEXIST) {
            return Err(failure("Creating", errno));
        }
    }
    const Fd in(::open(path.c_str(), O_RDONLY | safe_flags));
    if (!in) return Err(failure("Opening", errno));
    if (auto refused = not_regular(in, "Opening")) return Err(std::move(*refused));
    char content[marker_read_limit];
    std::size_t size = 0;
    while (size < marker_read_limit) {
        const ssize_t n = ::read(in.get(), content + size, marker_read_limit - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err(failure("Reading from", errno));
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return size == 1 && content[0] == '1';
}

Result<Ok, MarkerError> write_onboarding_marker(const std::string& path, bool accepted) {
    const Fd out(::open(path.c_str(), O_WRONLY | safe_flags));
    if (!out) return Err(failure("Opening", errno));
    if (auto refused = not_regular(out, "Opening")) return Err(std::move(*refused));
    if (!write_marker_byte(out, accepted)) return Err(failure("Writing to", errno));
    return Ok{};
}

}  // namespace skiv::gui
