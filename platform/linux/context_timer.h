// A one-shot timer on a chosen GLib main context. GLib's own g_timeout_add
// attaches to the global default context, which no thread of the layer turns:
// a timer made that way on the bus thread never fires.
#pragma once

#include <functional>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace layer {

class ContextTimer {
  public:
    ContextTimer() = default;
    ~ContextTimer() { Stop(); }
    ContextTimer(const ContextTimer&) = delete;
    ContextTimer& operator=(const ContextTimer&) = delete;

    // Fires `fire` once, `ms` from now, on the thread that turns `context`;
    // a running timer is started anew.
    void Start(GMainContext* context, unsigned ms, std::function<void()> fire);
    // Nothing fires; harmless when not running.
    void Stop();
    bool Running() const { return source_ != nullptr; }

  private:
    static int Fire(void* self);
    GSource* source_ = nullptr;
    std::function<void()> fire_;
};

}  // namespace layer
