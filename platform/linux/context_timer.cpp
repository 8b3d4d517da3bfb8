// One-shot timers on a chosen GLib main context (see context_timer.h).
#include "platform/linux/context_timer.h"

#include <glib.h>

#include <utility>

namespace layer {

void ContextTimer::Start(GMainContext* context, unsigned ms, std::function<void()> fire) {
    Stop();
    fire_ = std::move(fire);
    source_ = g_timeout_source_new(ms);
    g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(&ContextTimer::Fire), this,
                          nullptr);
    g_source_attach(source_, context);
}

void ContextTimer::Stop() {
    if (!source_)
        return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
}

int ContextTimer::Fire(void* self) {
    auto* timer = static_cast<ContextTimer*>(self);
    // Ours is let go first: `fire` may start the timer again or end its owner.
    g_source_unref(std::exchange(timer->source_, nullptr));
    std::function<void()> fire = std::move(timer->fire_);
    fire();
    return G_SOURCE_REMOVE;
}

}  // namespace layer
