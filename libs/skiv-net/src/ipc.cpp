/*
 * Locates and connects to a Unix domain socket. The directory comes from RUNTIME_DIRECTORY when
 * that is valid UTF-8 and names an existing directory, and is /run otherwise. The socket name is
 * flat when the variable is set and nested when it is not. connect_ipc_socket joins the two, opens
 * a non-blocking close-on-exec stream socket, connects asynchronously and logs on success, and
 * split_ipc_stream shares that stream between a read half and a write half.
 */
#include "skiv-net/ipc.hpp"

#include <simdjson.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace skiv::net {

namespace {

// An unset value and a non-UTF-8 value both read as absent. An empty value passes and comes back
// as an empty string.
std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::size_t len = std::strlen(value);
    if (!simdjson::validate_utf8(value, len)) return std::nullopt;
    return std::string(value, len);
}

}  // namespace

std::filesystem::path runtime_directory() {
    // An empty, missing or non-directory value falls back to /run. The error_code overload keeps
    // the check from throwing.
    if (auto dir = unicode_env("RUNTIME_DIRECTORY")) {
        std::error_code ec;
        if (std::filesystem::is_directory(*dir, ec)) return *dir;
    }
    return "/run";
}

// Only checks that the variable is set and UTF-8. A set but unusable value therefore pairs the
// flat name with /run.
std::string ipc_socket_name() {
    return unicode_env("RUNTIME_DIRECTORY") ? "skiv_service" : "orvanta-skiv/skiv_service";
}

std::filesystem::path ipc_socket_path(std::string_view name) {
    return runtime_directory() / std::filesystem::path(name);
}

asio::awaitable<Result<IpcStream, IoError>> connect_ipc_socket(asio::any_io_executor executor,
                                                               std::string name) {
    using asio::experimental::as_tuple;
    const std::string path = ipc_socket_path(name).native();
    // sun_path must also hold a terminating NUL, so the check runs before any socket is created.
    // With a 108-byte sun_path, 107 bytes is the longest path accepted.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        co_return Err{
            IoError::custom(ErrorKind::InvalidInput, "path must be shorter than SUN_LEN")};

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) co_return Err{IoError::os(errno)};
    IpcStream stream(executor);
    std::error_code ec;
    stream.assign(asio::local::stream_protocol(), fd, ec);
    // If assign fails, the stream never took the descriptor, so it is closed here. After that
    // point the stream owns it on every return.
    if (ec) {
        ::close(fd);
        co_return Err{IoError::from(ec)};
    }
    auto [connect_ec] = co_await stream.async_connect(asio::local::stream_protocol::endpoint(path),
                                                      as_tuple(asio::use_awaitable));
    if (connect_ec) co_return Err{IoError::from(connect_ec)};

    log::info(ipc_log_target, "Connected to ipc socket", log::kv("name", name),
              log::kv("path", path));
    co_return std::move(stream);
}

std::pair<IpcReadHalf, IpcWriteHalf> split_ipc_stream(IpcStream stream) {
    // Both halves hold the same shared_ptr, so the socket stays open until the last half is gone.
    auto shared = std::make_shared<IpcStream>(std::move(stream));
    return {IpcReadHalf(shared), IpcWriteHalf(shared)};
}

}  // namespace skiv::net
