/*
 * Keeps the installed sink in an atomic pointer, stored with release and loaded with acquire, so
 * logging threads see a fully built sink; drain forwards only when one is installed.
 */
#include "log_files/log.hpp"

#include <atomic>

namespace skiv::log {
namespace {
std::atomic<Sink*> g_sink{nullptr};
std::atomic<unsigned> g_next_thread{1};
}  // namespace

void install(Sink* sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

Sink* installed() noexcept {
    return g_sink.load(std::memory_order_acquire);
}

void drain() noexcept {
    if (Sink* sink = installed()) sink->drain();
}

unsigned thread_number() noexcept {
    // Each thread draws its number once, on its first call; the counter starts at 1.
    thread_local const unsigned number = g_next_thread.fetch_add(1, std::memory_order_relaxed);
    return number;
}

}  // namespace skiv::log
