#pragma once
// A channel into a GLib main context: any thread sends (never blocking), and once the receiver is
// attached, its handler runs on the context's thread for each message, in send order.
//
//   auto [tx, rx] = glib_channel<Message>();
//   std::move(rx).attach(context, [](Message m) { ... });
//   tx.send(Message{...});   // from any thread
//
// Messages sent before attach wait in the queue. When the last sender goes, the source removes
// itself after the queued messages have run. While senders remain, they keep the context alive.

#include <glib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace skiv::gui {

template <class T>
class GlibSender;
template <class T>
class GlibReceiver;

// A new channel; the source runs at priority (GLib's default is 0).
template <class T>
std::pair<GlibSender<T>, GlibReceiver<T>> glib_channel(int priority = G_PRIORITY_DEFAULT);

namespace detail {

template <class T>
struct GlibChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    // Held while attached and senders remain, so that senders can wake it. Released with the last
    // sender, which breaks the cycle context -> source -> state -> context.
    GMainContext* context = nullptr;
    // Counted without the mutex: every message to the GTK thread carries sender copies, so
    // copying and dropping them must not contend with the dispatch. Only the step to zero (the
    // last sender) takes the mutex.
    std::atomic<std::size_t> senders = 0;
    bool receiver_alive = true;
    int priority = G_PRIORITY_DEFAULT;
    std::function<void(T)> handler;

    // Call with the mutex held.
    bool ready() const { return !queue.empty() || senders == 0; }
};

// A batch this long is a burst whose memory has just gone back to malloc's free lists, where
// glibc keeps it (in the middle of its heaps) until asked to let it go.
inline constexpr std::size_t burst_messages = 1024;

inline std::atomic<bool>& release_pending() {
    static std::atomic<bool> pending{false};
    return pending;
}

// Once the context has nothing else to run, hands the free memory back to the system; one
// release at a time, however many channels drained a burst.
inline void release_memory_when_idle(GMainContext* context) {
#ifdef __GLIBC__
    if (release_pending().exchange(true)) return;
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_LOW);
    g_source_set_callback(
        idle,
        [](gpointer) -> gboolean {
            release_pending() = false;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
#else
    (void)context;
#endif
}

template <class T>
struct GlibChannelSource {
    GSource base;
    std::shared_ptr<GlibChannelState<T>> state;

    static GlibChannelState<T>& state_of(GSource* source) {
        return *reinterpret_cast<GlibChannelSource*>(source)->state;
    }

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        auto& state = state_of(source);
        std::lock_guard lock(state.mutex);
        return state.ready();
    }

    static gboolean check(GSource* source) {
        auto& state = state_of(source);
        std::lock_guard lock(state.mutex);
        return state.ready();
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        auto& state = state_of(source);
        std::deque<T> batch;
        bool disconnected = false;
        {
            std::lock_guard lock(state.mutex);
            batch.swap(state.queue);
            disconnected = state.senders == 0;
        }
        for (auto& message : batch) state.handler(std::move(message));
        if (batch.size() >= burst_messages) release_memory_when_idle(g_source_get_context(source));
        if (!disconnected) return G_SOURCE_CONTINUE;
        std::lock_guard lock(state.mutex);
        state.receiver_alive = false;
        return G_SOURCE_REMOVE;
    }

    static void finalize(GSource* source) {
        std::destroy_at(&reinterpret_cast<GlibChannelSource*>(source)->state);
    }

    static inline GSourceFuncs funcs = {&prepare, &check, &dispatch, &finalize, nullptr, nullptr};
};

}  // namespace detail

template <class T>
class GlibSender {
  public:
    GlibSender(const GlibSender& other) : state_(other.state_) { add(); }
    GlibSender& operator=(const GlibSender& other) {
        GlibSender copy(other);
        std::swap(state_, copy.state_);
        return *this;
    }
    GlibSender(GlibSender&& other) noexcept = default;
    GlibSender& operator=(GlibSender&& other) noexcept {
        GlibSender moved(std::move(other));
        std::swap(state_, moved.state_);
        return *this;
    }
    ~GlibSender() { release(); }

    // Queues the message without waiting. False when the receiver is gone.
    bool send(T message) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        // A queue that already held messages has woken the context, and dispatch takes the whole
        // queue at once: only the first message after a dispatch needs to wake it.
        const bool was_empty = state_->queue.empty();
        state_->queue.push_back(std::move(message));
        if (was_empty && state_->context != nullptr) g_main_context_wakeup(state_->context);
        return true;
    }

  private:
    friend class GlibReceiver<T>;
    template <class U>
    friend std::pair<GlibSender<U>, GlibReceiver<U>> glib_channel(int priority);

    explicit GlibSender(std::shared_ptr<detail::GlibChannelState<T>> state)
        : state_(std::move(state)) {
        add();
    }
    // A copy is made from a live sender, so the count never climbs back from zero.
    void add() { state_->senders.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (!state_) return;
        if (state_->senders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        GMainContext* context = nullptr;
        {
            std::lock_guard lock(state_->mutex);
            context = std::exchange(state_->context, nullptr);
        }
        if (context != nullptr) {
            g_main_context_wakeup(context);  // the source removes itself once drained
            g_main_context_unref(context);
        }
    }

    std::shared_ptr<detail::GlibChannelState<T>> state_;
};

template <class T>
class GlibReceiver {
  public:
    GlibReceiver(GlibReceiver&&) noexcept = default;
    GlibReceiver& operator=(GlibReceiver&&) noexcept = default;
    GlibReceiver(const GlibReceiver&) = delete;
    GlibReceiver& operator=(const GlibReceiver&) = delete;
    ~GlibReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    // Runs handler on context's thread for every message, from now on. Returns the source id.
    guint attach(GMainContext* context, std::function<void(T)> handler) && {
        using Source = detail::GlibChannelSource<T>;
        if (context == nullptr) context = g_main_context_default();
        auto state = std::exchange(state_, nullptr);
        state->handler = std::move(handler);
        GSource* source = g_source_new(&Source::funcs, sizeof(Source));
        std::construct_at(&reinterpret_cast<Source*>(source)->state, state);
        g_source_set_priority(source, state->priority);
        g_source_set_name(source, "skiv::gui::glib_channel");
        {
            std::lock_guard lock(state->mutex);
            if (state->senders > 0) state->context = g_main_context_ref(context);
        }
        const guint id = g_source_attach(source, context);
        g_source_unref(source);  // the context holds it now
        g_main_context_wakeup(context);
        return id;
    }

  private:
    template <class U>
    friend std::pair<GlibSender<U>, GlibReceiver<U>> glib_channel(int priority);

    explicit GlibReceiver(std::shared_ptr<detail::GlibChannelState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::GlibChannelState<T>> state_;
};

template <class T>
std::pair<GlibSender<T>, GlibReceiver<T>> glib_channel(int priority) {
    auto state = std::make_shared<detail::GlibChannelState<T>>();
    state->priority = priority;
    return {GlibSender<T>(state), GlibReceiver<T>(state)};
}

}  // namespace skiv::gui
