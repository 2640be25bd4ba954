#pragma once
// The async runtime: the main thread's I/O context plus a pool of worker threads.
//
// - `main` is run by the main thread only (start_app, then the link's loop); its timers and
//   sockets live there.
// - `workers` runs the link's tasks; nothing may block on it.
// - Blocking tasks (the GTK thread, the tray service, the critical error window) each get a
//   thread of their own through spawn_blocking, since they run for a long time or for ever.

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace skiv::gui {

// The link's worker threads. Each connection's reader and writer share one strand, so more
// workers than this only hand every reply and push from thread to thread (measured in
// bench/link); two keep the runtime multi-threaded.
inline constexpr std::size_t link_worker_threads = 2;

struct Runtime {
    // Throws std::system_error when a thread can't be started.
    Runtime() : workers(link_worker_threads) {}

    asio::io_context main;
    asio::thread_pool workers;
};

// Runs f on a new detached thread; the future carries its result or its exception.
template <class F>
auto spawn_blocking(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> task(std::forward<F>(f));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}

}  // namespace skiv::gui
