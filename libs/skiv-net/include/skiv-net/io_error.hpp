#pragma once
// An I/O error that keeps what the operating system said (code, kind, message) or, for the
// program's own failures, a kind and a text. Its fmt form is the log form:
//   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   Custom { kind: Other, error: "Unable to bind command response" }

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace skiv::net {

enum class ErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    Other,
    Uncategorized,
};

std::string_view error_kind_name(ErrorKind kind);
// The kind of an errno value; values without a kind of their own are Uncategorized.
ErrorKind kind_of_errno(int code);
// True when the code is an errno value (Asio's or the standard library's system categories).
bool is_os_error(const std::error_code& ec);

class IoError {
  public:
    static IoError os(int code);
    static IoError custom(ErrorKind kind, std::string text);
    // Operating-system codes become Os errors; other categories keep their message as Custom.
    static IoError from(const std::error_code& ec);

    ErrorKind kind() const { return kind_; }
    std::optional<int> raw_os_error() const { return code_; }
    // The operating system's text, or the program's own.
    const std::string& message() const { return message_; }

    friend bool operator==(const IoError&, const IoError&) = default;

  private:
    IoError(ErrorKind kind, std::optional<int> code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}

    ErrorKind kind_;
    std::optional<int> code_;
    std::string message_;
};

}  // namespace skiv::net

template <>
struct fmt::formatter<skiv::net::ErrorKind> : fmt::formatter<std::string_view> {
    format_context::iterator format(skiv::net::ErrorKind v, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(skiv::net::error_kind_name(v), ctx);
    }
};

template <>
struct fmt::formatter<skiv::net::IoError> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    format_context::iterator format(const skiv::net::IoError& v, format_context& ctx) const;
};
