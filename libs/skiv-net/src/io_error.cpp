/*
 * Maps OS error numbers and std::error_code values onto the ErrorKind set, builds IoError values
 * and formats them for logs. kind_of_errno picks a kind by switching on errno constants and falls
 * back to Uncategorized. os() pairs that kind with the raw code and the C library's message text,
 * while custom() keeps a caller's kind and text with no code. from() sends codes from the system,
 * generic or asio system categories through os() and turns every other code into an Other custom
 * error. The formatter prints the two shapes as Os { code, kind, message } or Custom { kind, error
 * }.
 */
#include "skiv-net/io_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <asio/error.hpp>

#include "core/debug.hpp"

namespace skiv::net {

namespace {

// The table is indexed by the ErrorKind value, so its order must match the enum's declaration
// order one for one. Its size is Uncategorized + 1, so a new kind needs its name added at the same
// position.
constexpr std::array<std::string_view, static_cast<std::size_t>(ErrorKind::Uncategorized) + 1>
    kind_names = {
        "NotFound",
        "PermissionDenied",
        "ConnectionRefused",
        "ConnectionReset",
        "HostUnreachable",
        "NetworkUnreachable",
        "ConnectionAborted",
        "NotConnected",
        "AddrInUse",
        "AddrNotAvailable",
        "NetworkDown",
        "BrokenPipe",
        "AlreadyExists",
        "WouldBlock",
        "NotADirectory",
        "IsADirectory",
        "DirectoryNotEmpty",
        "ReadOnlyFilesystem",
        "FilesystemLoop",
        "StaleNetworkFileHandle",
        "InvalidInput",
        "InvalidData",
        "TimedOut",
        "WriteZero",
        "StorageFull",
        "NotSeekable",
        "FilesystemQuotaExceeded",
        "FileTooLarge",
        "ResourceBusy",
        "ExecutableFileBusy",
        "Deadlock",
        "CrossesDevices",
        "TooManyLinks",
        "InvalidFilename",
        "ArgumentListTooLong",
        "Interrupted",
        "Unsupported",
        "UnexpectedEof",
        "OutOfMemory",
        "Other",
        "Uncategorized",
};

// Produces the C library's text for an errno value, copied into a std::string.
std::string os_message(int code) {
    char buf[256];
    // GNU strerror_r: returns a pointer that may or may not be buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    // The copy is made while buf is still alive, because the returned pointer may point into buf
    // and would dangle after return.
    return text;
}

}  // namespace

// A direct table lookup, so kind must be a declared enumerator. The view refers to string literals
// and stays valid for the program's life.
std::string_view error_kind_name(ErrorKind kind) {
    return kind_names[static_cast<std::size_t>(kind)];
}

// Any code not listed, 0 included, comes back as Uncategorized. EACCES and EPERM both read as
// PermissionDenied.
ErrorKind kind_of_errno(int code) {
    switch (code) {
        case E2BIG:
            return ErrorKind::ArgumentListTooLong;
        case EADDRINUSE:
            return ErrorKind::AddrInUse;
        case EADDRNOTAVAIL:
            return ErrorKind::AddrNotAvailable;
        case EBUSY:
            return ErrorKind::ResourceBusy;
        case ECONNABORTED:
            return ErrorKind::ConnectionAborted;
        case ECONNREFUSED:
            return ErrorKind::ConnectionRefused;
        case ECONNRESET:
            return ErrorKind::ConnectionReset;
        case EDEADLK:
            return ErrorKind::Deadlock;
        case EDQUOT:
            return ErrorKind::FilesystemQuotaExceeded;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        case EFBIG:
            return ErrorKind::FileTooLarge;
        case EHOSTUNREACH:
            return ErrorKind::HostUnreachable;
        case EINTR:
            return ErrorKind::Interrupted;
        case EINVAL:
            return ErrorKind::InvalidInput;
        case EISDIR:
            return ErrorKind::IsADirectory;
        case ELOOP:
            return ErrorKind::FilesystemLoop;
        case ENOENT:
            return ErrorKind::NotFound;
        case ENOMEM:
            return ErrorKind::OutOfMemory;
        case ENOSPC:
            return ErrorKind::StorageFull;
        case ENOSYS:
            return ErrorKind::Unsupported;
        case EMLINK:
            return ErrorKind::TooManyLinks;
        case ENAMETOOLONG:
            return ErrorKind::InvalidFilename;
        case ENETDOWN:
            return ErrorKind::NetworkDown;
        case ENETUNREACH:
            return ErrorKind::NetworkUnreachable;
        case ENOTCONN:
            return ErrorKind::NotConnected;
        case ENOTDIR:
            return ErrorKind::NotADirectory;
        case ENOTEMPTY:
            return ErrorKind::DirectoryNotEmpty;
        case EPIPE:
            return ErrorKind::BrokenPipe;
        case EROFS:
            return ErrorKind::ReadOnlyFilesystem;
        case ESPIPE:
            return ErrorKind::NotSeekable;
        case ESTALE:
            return ErrorKind::StaleNetworkFileHandle;
        case ETIMEDOUT:
            return ErrorKind::TimedOut;
        case ETXTBSY:
            return ErrorKind::ExecutableFileBusy;
        case EXDEV:
            return ErrorKind::CrossesDevices;
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        case EAGAIN:
            return ErrorKind::WouldBlock;
        default:
            return ErrorKind::Uncategorized;
    }
}

// Kind, raw code and message all come from the one number. The raw code is what makes the
// formatter choose the Os shape.
IoError IoError::os(int code) {
    return IoError(kind_of_errno(code), code, os_message(code));
}

// No raw code is kept, so these errors print in the Custom shape, and the kind is whatever the
// caller passes.
IoError IoError::custom(ErrorKind kind, std::string text) {
    return IoError(kind, std::nullopt, std::move(text));
}

// A code in any of the three categories is treated as holding a raw errno value.
bool is_os_error(const std::error_code& ec) {
    return ec.category() == asio::error::get_system_category() ||
           ec.category() == std::system_category() || ec.category() == std::generic_category();
}

// An OS code gets its own kind and message through os(). A code from any other category keeps only
// its message, under ErrorKind::Other, and its numeric value is dropped.
IoError IoError::from(const std::error_code& ec) {
    if (is_os_error(ec)) return os(ec.value());
    return custom(ErrorKind::Other, ec.message());
}

}  // namespace skiv::net

// The shape depends on whether a raw OS code is present. The tests compare these strings exactly,
// so field names and their order are part of the output contract.
fmt::format_context::iterator fmt::formatter<skiv::net::IoError>::format(
    const skiv::net::IoError& v, format_context& ctx) const {
    if (const auto code = v.raw_os_error()) {
        return skiv::debug_struct(ctx.out(), "Os")
            .field("code", *code)
            .field("kind", v.kind())
            .field("message", v.message())
            .finish();
    }
    return skiv::debug_struct(ctx.out(), "Custom")
        .field("kind", v.kind())
        .field("error", v.message())
        .finish();
}
