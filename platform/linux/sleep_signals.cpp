// logind's sleep signals (see sleep_signals.h): one subscription on a private
// system-bus connection that lives as long as the process.
#include "platform/linux/sleep_signals.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/linux/bus_thread.h"

namespace layer {

namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";

// Kept for the life of the process, as the subscription is.
SleepWatchHandlers* watchHandlers = nullptr;

void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean goingToSleep = TRUE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    if (!goingToSleep)
        static_cast<SleepWatchHandlers*>(data)->resumed();
}

void Subscribe(SleepWatchHandlers* handlers) {
    Result<GDBusConnection*> bus = OpenBus(BusKind::kSystem);
    if (!bus)
        return;  // no system bus: no resumes to hear (see the header)
    // The connection and the handlers are kept for the life of the process.
    g_dbus_connection_signal_subscribe(*bus, kLogindName, kManagerInterface, "PrepareForSleep",
                                       kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       OnPrepareForSleep, handlers, nullptr);
    // The subscription's match rule reaches the bus before anything sent
    // after this round trip: once `watching` is said, no resume is missed.
    GVariant* id = g_dbus_connection_call_sync(
        *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id)
        g_variant_unref(id);
    if (handlers->watching)
        handlers->watching();
}

}  // namespace

void WatchForResume(SleepWatchHandlers handlers) {
    static std::once_flag once;
    std::call_once(once, [&handlers] {
        BusThread* bus = BusThread::Get();
        if (!bus)
            return;  // journaled by the bus thread
        watchHandlers = new SleepWatchHandlers(std::move(handlers));
        bus->Post([] { Subscribe(watchHandlers); });
    });
}

}  // namespace layer
