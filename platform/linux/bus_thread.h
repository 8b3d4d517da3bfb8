// The layer's D-Bus side: one thread per process turning a GLib main context,
// on which GDBus delivers everything the layer receives from the session bus
// (the panel's tray) and the system bus (logind's sleep signals). GDBus was
// chosen because GLib is already in every process (Pango is built on it), so
// the bus costs no new library, and it does the protocol's chores itself:
// introspection, Properties, asynchronous replies, name watching.
//
// Objects, signal subscriptions and name watches belong to the context that
// was the thread's default when they were made: make them inside RunAndWait
// or Post, so that their callbacks run on this thread too. Callbacks must
// never wait for a program's thread; they post to it.
//
// Connections are private ones (OpenBus), never GLib's shared singletons,
// whose default is to end the process when the bus goes away.
#pragma once

#include <functional>
#include <string>

#include "platform/base/status.h"

typedef struct _GMainContext GMainContext;
typedef struct _GDBusConnection GDBusConnection;

namespace layer {

class BusThread {
  public:
    using Task = std::function<void()>;

    // The process's bus thread, started at the first call; null with the
    // reason journaled (kind `service`) when no thread can be started.
    static BusThread* Get();

    GMainContext* Context() const { return context_; }
    // Runs `task` on the bus thread and waits for it (at once when called
    // there).
    void RunAndWait(const Task& task);
    // Runs `task` on the bus thread later; never waits.
    void Post(Task task);
    bool OnBusThread() const;

    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

  private:
    explicit BusThread(GMainContext* context) : context_(context) {}
    GMainContext* context_;
};

enum class BusKind { kSession, kSystem };

// A new private connection to the user's session bus or the system bus (the
// addresses in DBUS_SESSION_BUS_ADDRESS / DBUS_SYSTEM_BUS_ADDRESS, else the
// defaults), made on the calling thread; the caller owns the reference
// (g_object_unref). Fails with the bus's own reason.
Result<GDBusConnection*> OpenBus(BusKind kind);

}  // namespace layer
