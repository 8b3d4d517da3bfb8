// A test's object on a private bus, on its own thread (see bus_service.h).
#include "tests/support/bus_service.h"

#include <gio/gio.h>

namespace testing_support {

BusService::BusService(const std::string& busAddress, const std::string& name, const char* path,
                       GDBusInterfaceInfo* interface, const GDBusInterfaceVTable* vtable,
                       void* data) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Made with the service's context as the default, so its calls arrive
    // on its own thread.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // A failed connection leaves connection_ null, so Running() is false, but the thread below
    // still starts and the destructor still stops it.
    if (connection) {
        g_dbus_connection_register_object(connection, path, interface, vtable, data, nullptr,
                                          nullptr);
        // This asks the bus for `name` with a five-second timeout. The answer is read from the
        // reply's single unsigned field.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // This stays 0 when no reply came, so an error or timeout also counts as not owning the
        // name.
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        // Any other answer releases the connection, which leaves Running() false and Connection()
        // null for the owner.
        if (answer == 1)  // the primary owner
            connection_ = connection;
        else
            g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
    // The loop runs with context_ as this thread's default, so every registered object's calls are
    // dispatched here and not on the test's thread.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

BusService::~BusService() {
    // Quitting and joining come before the close, so no handler runs while the connection is being
    // torn down.
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::string VariantText(GVariant* value) {
    // This prints without type annotations. The GLib-allocated text is copied into the std::string
    // before it is freed.
    gchar* text = g_variant_print(value, FALSE);
    std::string result = text;
    g_free(text);
    return result;
}

}  // namespace testing_support
