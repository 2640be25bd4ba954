/*
 * Tests two cross-thread channels. glib_channel hands messages from any thread to a handler run by
 * a GLib main context. command_channel hands them to a coroutine on an asio executor. The GLib
 * tests check four things: each sender's order is kept and the handler runs on the context's
 * thread; a send wakes a context sleeping in poll; the source outlives the last sender until the
 * queue is delivered; and sending fails once the receiver is dropped.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "answer_bound.hpp"
#include "command_channel.hpp"
#include "glib_channel.hpp"

using skiv::gui::glib_channel;

namespace {

struct Context {
    // Each Context owns a private main context rather than the default one, and the destructor
    // drops its only reference.
    GMainContext* ctx = g_main_context_new();
    ~Context() { g_main_context_unref(ctx); }
    // Runs the context until done() holds.
    template <class F>
    void run_until(F done) {
        while (!done()) g_main_context_iteration(ctx, TRUE);
    }
};

TEST(GlibChannel, MessagesRunOnTheContextThreadInSendOrder) {
    Context c;
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::pair<int, int>> got;
    std::thread::id handler_thread;
    {
        auto [tx, rx] = glib_channel<std::pair<int, int>>();
        ASSERT_TRUE(tx.send({-1, 0}));  // before attach: waits in the queue
        std::move(rx).attach(c.ctx, [&](std::pair<int, int> m) {
            handler_thread = std::this_thread::get_id();
            got.push_back(m);
        });
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t)
            senders.emplace_back([t, tx = tx] {
                for (int i = 0; i < per_thread; ++i) tx.send({t, i});
            });
        // The extra one is the message sent before attach, so the target is 4 × 2000 + 1 = 8001.
        c.run_until([&] { return got.size() == threads * per_thread + 1; });
        for (auto& s : senders) s.join();
    }
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_EQ(got.front(), (std::pair{-1, 0}));
    std::vector<int> next(threads, 0);
    // Threads may interleave, but each thread's numbers must arrive as 0, 1, 2 and so on. next
    // holds the number expected next from each thread.
    for (std::size_t k = 1; k < got.size(); ++k) EXPECT_EQ(got[k].second, next[got[k].first]++);
}

// The context's thread sleeps in poll between messages; each send after a dispatch must wake it,
// whether it comes alone or in a burst.
TEST(GlibChannel, EverySendAfterADispatchWakesASleepingContext) {
    Context c;
    auto [tx, rx] = glib_channel<int>();
    std::atomic<int> handled{0};
    std::move(rx).attach(c.ctx, [&](int) { handled.fetch_add(1); });
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) g_main_context_iteration(c.ctx, TRUE);
    });
    int sent = 0;
    int handled_in_time = 0;
    const auto deadline = std::chrono::steady_clock::now() + skiv::test_support::answer_bound;
    // The mix of single sends and bursts tests a send that arrives alone after a dispatch as well
    // as many arriving together.
    for (int burst : {1, 1, 5, 1, 50, 1}) {
        for (int i = 0; i < burst; ++i) tx.send(++sent);
        while (handled.load() != sent && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        handled_in_time = handled.load();
        if (handled_in_time != sent) break;  // a lost wake-up: the message sits in the queue
    }
    stop = true;
    // The wake-up lets the loop thread leave its blocking iteration and see stop.
    g_main_context_wakeup(c.ctx);
    loop.join();
    EXPECT_EQ(handled_in_time, sent);
}

TEST(GlibChannel, SourceGoesWithTheLastSenderAfterDeliveringTheRest) {
    Context c;
    int delivered = 0;
    auto [tx, rx] = glib_channel<std::unique_ptr<int>>();
    const guint id = std::move(rx).attach(c.ctx, [&](std::unique_ptr<int> v) { delivered += *v; });
    {
        // After the move, moved is the only sender. When it leaves scope, the source must still
        // deliver 2 and 3, giving 5, before it removes itself.
        auto moved = std::move(tx);
        moved.send(std::make_unique<int>(2));
        moved.send(std::make_unique<int>(3));
    }
    c.run_until([&] { return g_main_context_find_source_by_id(c.ctx, id) == nullptr; });
    EXPECT_EQ(delivered, 5);
}

TEST(GlibChannel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = glib_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(CommandChannel, AnyThreadSendsTheLoopReceivesInOrder) {
    asio::io_context io;
    auto [tx, rx] = skiv::gui::command_channel<std::unique_ptr<int>>(io.get_executor());
    constexpr int count = 5000;
    std::vector<int> got;
    // The coroutine returns after count messages. That leaves io.run() with no work, so it
    // returns.
    asio::co_spawn(
        io,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            while (got.size() < count) got.push_back(*co_await rx.recv());
        },
        asio::detached);
    // There is a single sender here, so values must arrive in exact order, 0 to 4999.
    std::thread sender([tx = tx] {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(i)));
    });
    io.run();
    sender.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
