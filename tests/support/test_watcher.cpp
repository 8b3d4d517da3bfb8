// A test-side StatusNotifierWatcher (see test_watcher.h).
#include "tests/support/test_watcher.h"

#include "platform/linux/bus_thread.h"

namespace testing_support {

namespace {

// The introspection data for the one interface the watcher exports. OnMethod and OnProperty answer
// its methods and properties by name.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

}  // namespace

TestWatcher::TestWatcher(const PrivateBus& bus) {
    // The whole setup runs on the bus thread, and the caller blocks until it is done. The handlers
    // registered there are dispatched away from the test's thread, which is why items_ is guarded
    // by lock_ and newIcons_ is atomic.
    layer::BusThread::Get()->RunAndWait([&] {
        connection_ = bus.Connect();
        // A failed connection leaves connection_ null, and the destructor then skips all teardown.
        if (!connection_)
            return;
        // Built once per process, shared by every TestWatcher and never freed.
        static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {OnMethod, OnProperty, nullptr, {}};
        // Exports the watcher at /StatusNotifierWatcher with `this` as user data. OnMethod and
        // OnProperty get it back as their last argument.
        object_ =
            g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Sender and member are left open, with interface org.kde.StatusNotifierItem at path
        // /StatusNotifierItem. Every such signal reaches OnSignal, which counts only NewIcon.
        signals_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
        // Claims the watcher's well-known name after the object is exported, so a call that
        // arrives as soon as the name is owned already has a handler.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Only the reply's reference is released; the result of the name request is not read, and
        // HasOwner can tell a test who owns the name.
        if (reply)
            g_variant_unref(reply);
    });
}

TestWatcher::~TestWatcher() {
    layer::BusThread::Get()->RunAndWait([&] {
        if (!connection_)
            return;
        // Teardown drops the signal subscription and the exported object before closing the
        // connection and dropping its reference.
        g_dbus_connection_signal_unsubscribe(connection_, signals_);
        g_dbus_connection_unregister_object(connection_, object_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    });
}

std::optional<std::string> TestWatcher::Item() {
    // items_ is appended by OnMethod on the bus thread.
    std::lock_guard<std::mutex> guard(lock_);
    if (items_.empty())
        return std::nullopt;
    // Returns the latest registration. Earlier ones, including repeats from the same sender, stay
    // in items_ but are not returned.
    return items_.back();
}

GVariant* TestWatcher::Property(const std::string& item, const char* name) {
    // Calls the item's own Properties.Get, addressed by its bus name, with a 5000 ms timeout.
    // Requiring reply type (v) means a reply of another shape fails the call, so the "(v)" unpack
    // below always matches.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    // The inner value comes out with its own reference, so it outlives the reply released next.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

GVariant* TestWatcher::Call(const std::string& item, const char* path, const char* interface,
                            const char* method, GVariant* args, int timeoutMs) {
    // No reply type is checked and the error is dropped, so a remote error and a timeout both come
    // back as null.
    return g_dbus_connection_call_sync(connection_, item.c_str(), path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
                                       nullptr);
}

GVariant* TestWatcher::CallWithError(const std::string& item, const char* path,
                                     const char* interface, const char* method, GVariant* args,
                                     int timeoutMs, GError** error) {
    // Like Call, but the GError is passed through, so a test can tell failures apart by domain and
    // code.
    return g_dbus_connection_call_sync(connection_, item.c_str(), path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, error);
}

bool TestWatcher::HasOwner(const std::string& name) {
    // Asks the bus daemon itself. A failed or timed-out call (5000 ms) reads as false, the same as
    // an unowned name.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

void TestWatcher::OnMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant*, GDBusMethodInvocation* call,
                           gpointer data) {
    auto* self = static_cast<TestWatcher*>(data);
    // Records the sender, the caller's unique name, and ignores the service string in the
    // arguments. RegisterStatusNotifierHost and any other method are only acknowledged.
    if (std::string(method) == "RegisterStatusNotifierItem") {
        std::lock_guard<std::mutex> guard(self->lock_);
        self->items_.push_back(sender);
    }
    // Every method gets an empty, successful reply.
    g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* TestWatcher::OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer) {
    // The answers are fixed: version 0 and a host always registered. Any other property,
    // RegisteredStatusNotifierItems included, gets an empty string list regardless of items_.
    std::string n = name;
    if (n == "ProtocolVersion")
        return g_variant_new_int32(0);
    if (n == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    return g_variant_new_strv(nullptr, 0);
}

void TestWatcher::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GVariant*, gpointer data) {
    // Bumped on the bus thread and read by NewIcons from the test's thread without a lock, hence
    // the atomic.
    if (std::string(name) == "NewIcon")
        ++static_cast<TestWatcher*>(data)->newIcons_;
}

}  // namespace testing_support
