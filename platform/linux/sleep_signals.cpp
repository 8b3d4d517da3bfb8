// logind's sleep signals (see sleep_signals.h): one subscription on a private
// system-bus connection, made again on a new connection when the bus
// restarts.
#include "platform/linux/sleep_signals.h"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/linux/bus_thread.h"

namespace layer {

namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
// Tries after a loss: the first a second later, then less often up to this.
constexpr guint kFirstRetryMs = 1000;
constexpr guint kLongestRetryMs = 5000;

// The watch's state, kept for the life of the process; touched on the bus
// thread only.
struct Watch {
    SleepWatchHandlers handlers;
    GDBusConnection* connection = nullptr;
    gulong closedHandler = 0;
    guint nextRetryMs = kFirstRetryMs;
};

Watch* theWatch = nullptr;

void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean goingToSleep = TRUE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    if (!goingToSleep && static_cast<Watch*>(data)->handlers.resumed)
        static_cast<Watch*>(data)->handlers.resumed();
}

bool Subscribe(Watch* watch);

// Waits on the bus thread for the next try: a timer, as a restarting bus
// gives nothing to watch until its socket is back.
void RetryLater(Watch* watch) {
    GSource* timer = g_timeout_source_new(watch->nextRetryMs);
    watch->nextRetryMs = std::min(watch->nextRetryMs * 2, kLongestRetryMs);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (!Subscribe(w))
                RetryLater(w);
            return G_SOURCE_REMOVE;
        },
        watch, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
}

// The bus went away (restarted, or stopped): its subscription went with the
// connection; a new one is made when the bus answers again.
void OnClosed(GDBusConnection* connection, gboolean, GError* error, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (connection != watch->connection)
        return;
    g_signal_handler_disconnect(connection, watch->closedHandler);
    watch->closedHandler = 0;
    watch->connection = nullptr;
    // Dropped after this emission, which may still hold it.
    GSource* later = g_idle_source_new();
    g_source_set_callback(
        later,
        [](gpointer c) -> gboolean {
            g_object_unref(c);
            return G_SOURCE_REMOVE;
        },
        connection, nullptr);
    g_source_attach(later, g_main_context_get_thread_default());
    g_source_unref(later);
    if (watch->handlers.lost)
        watch->handlers.lost(error ? error->message : "the bus closed the connection");
    watch->nextRetryMs = kFirstRetryMs;
    RetryLater(watch);
}

// On the bus thread: connects and subscribes; false when the bus does not
// answer.
bool Subscribe(Watch* watch) {
    Result<GDBusConnection*> bus = OpenBus(BusKind::kSystem);
    if (!bus)
        return false;
    watch->connection = *bus;
    watch->closedHandler = g_signal_connect(*bus, "closed", G_CALLBACK(OnClosed), watch);
    g_dbus_connection_signal_subscribe(*bus, kLogindName, kManagerInterface, "PrepareForSleep",
                                       kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       OnPrepareForSleep, watch, nullptr);
    // The subscription's match rule reaches the bus before anything sent
    // after this round trip: once `watching` is said, no resume is missed.
    GVariant* id = g_dbus_connection_call_sync(
        *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id)
        g_variant_unref(id);
    if (watch->handlers.watching)
        watch->handlers.watching();
    return true;
}

}  // namespace

void WatchForResume(SleepWatchHandlers handlers) {
    static std::once_flag once;
    std::call_once(once, [&handlers] {
        BusThread* bus = BusThread::Get();
        if (!bus)
            return;  // journaled by the bus thread
        theWatch = new Watch{std::move(handlers)};
        // No system bus at the start: none is expected later either (see
        // the header), so nothing waits for one.
        bus->Post([] { Subscribe(theWatch); });
    });
}

}  // namespace layer
