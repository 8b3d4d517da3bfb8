// A tray icon as a StatusNotifierItem on the session bus (see
// status_notifier.h): the item's and menu's objects put on a connection of
// their own, the watcher followed. All state is touched on the bus thread
// only; the public calls post to it.
#include "platform/linux/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/calls/win_base.h"
#include "platform/linux/bus_reply.h"
#include "platform/linux/bus_thread.h"

namespace layer {

namespace {

// The item's two objects are put at these paths on the item's own connection; the watcher is
// reached by its well-known name at kWatcherPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Introspection for both interfaces. Interfaces() parses it once, and each object is registered
// with one of its interfaces, so GDBus checks incoming calls' arguments against these signatures
// before OnMethod sees them.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process. The static local's initialization
// runs once even if several threads call at the same time.
GDBusNodeInfo* Interfaces() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// Gives each item in the process its own bus-name suffix. The pre-increment makes the first item
// 1, so process 4321's second item asks for org.kde.StatusNotifierItem-4321-2.
std::atomic<int> nextItem{0};

}  // namespace

// Held by shared_ptr so that each GLib registration, watch and pending call can own a reference
// through Keep. The lambdas built in the constructor capture `this`, so a State lives only on the
// heap and never moves.
struct StatusNotifierItem::State : std::enable_shared_from_this<State> {
    StatusNotifierHandlers handlers;
    std::string busName;
    GDBusConnection* connection = nullptr;
    // Registration and watch ids from GDBus, 0 when not held. The connection is the item's private
    // one and is owned here until Close.
    guint itemObject = 0, menuObject = 0, watch = 0;
    bool registered = false;
    // Set first thing in Close. A registration reply or watcher loss that arrives after it then
    // neither marks the item registered nor calls the watcher handler.
    bool closing = false;
    PanelItem item;
    PanelMenu menu;

    // Members are initialized in declaration order, so item and menu come after handlers. The menu
    // is built with the bus thread's context, which is why Start makes the State on that thread.
    // The click lambda only touches menu when a click arrives, after construction is done.
    State(const std::string& id, StatusNotifierHandlers h)
        : handlers(std::move(h)),
          item(id,
               [this](int x, int y, bool context) {
                   // A new click supersedes a menu left open.
                   menu.IconClicked();
                   if (handlers.click)
                       handlers.click(x, y, context);
               }),
          menu(BusThread::Get()->Context(), MenuOwner()) {}

    // Forwards the menu's events to the program's handlers; an unset handler is simply skipped.
    // The emit callback sends the menu's signals from kMenuPath on this item's connection.
    PanelMenuOwner MenuOwner() {
        PanelMenuOwner owner;
        owner.wanted = [this] {
            if (handlers.menuWanted)
                handlers.menuWanted();
        };
        owner.done = [this](uint32_t command) {
            if (handlers.menuDone)
                handlers.menuDone(command);
        };
        owner.notOpened = [this] {
            if (handlers.menuNotOpened)
                handlers.menuNotOpened();
        };
        owner.emit = [this](const char* signal, GVariant* args) {
            Emit(kMenuInterface, kMenuPath, signal, args);
        };
        return owner;
    }

    // GLib's callbacks hold the state alive until GLib lets go of them.
    gpointer Keep() { return new std::shared_ptr<State>(shared_from_this()); }
    // Frees one heap shared_ptr made by Keep. Every Keep is matched by one Drop: given to GLib as
    // the destroy notify, or called at the end of OnRegistered.
    static void Drop(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
    // Borrows the state without releasing the reference GLib holds.
    static State* Of(gpointer data) { return static_cast<std::shared_ptr<State>*>(data)->get(); }

    // After Close there is no connection. A floating GVariant from g_variant_new is then sunk and
    // released here, so it does not leak; with a connection, emit_signal consumes it.
    void Emit(const char* interface, const char* path, const char* signal,
              GVariant* args = nullptr) {
        if (connection)
            g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, args,
                                          nullptr);
        else if (args)
            g_variant_unref(g_variant_ref_sink(args));
    }

    // Asks the watcher, without waiting, to register busName. Runs each time the watcher appears,
    // so a restarted watcher learns of the item again. Keep holds the state until OnRegistered.
    void Register() {
        if (!connection)
            return;
        g_dbus_connection_call(connection, kWatcher, kWatcherPath, kWatcher,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", busName.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnRegistered, Keep());
    }

    // On success, and while not closing, the item counts as registered and the handler hears true.
    // A failed call only frees its error: registered stays false and no handler is called. The
    // Keep from Register is released in every case.
    static void OnRegistered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        State* s = Of(data);
        if (reply && !s->closing) {
            s->registered = true;
            if (s->handlers.watcher)
                s->handlers.watcher(true);
        }
        if (reply)
            g_variant_unref(reply);
        if (error)
            g_error_free(error);
        Drop(data);
    }

    // Also called at once when the watch starts and a watcher already owns its name.
    static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        Of(data)->Register();
    }

    // Also called at once when the watch starts and no watcher is there, so the handler may hear
    // false before ever hearing true.
    static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        State* s = Of(data);
        s->registered = false;
        // The host that was showing the menu went with it.
        s->menu.PanelGone();
        if (s->handlers.watcher && !s->closing)
            s->handlers.watcher(false);
    }

    // One vtable serves both objects, so the call is routed by interface name. Anything other than
    // the item interface can only be the menu's, since each object is registered with a single
    // interface.
    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                         const gchar* method, GVariant* args, GDBusMethodInvocation* call,
                         gpointer data) {
        State* s = Of(data);
        if (std::string(interface) == kItemInterface)
            s->item.Call(method, args, InvocationReply(call));
        else
            s->menu.Call(method, args, InvocationReply(call));
    }

    // A null value from the item or menu becomes an UnknownProperty error, which GDBus sends back
    // to the caller.
    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface, const gchar* name, GError** error,
                                   gpointer data) {
        State* s = Of(data);
        GVariant* value = std::string(interface) == kItemInterface ? s->item.Property(name)
                                                                   : s->menu.Property(name);
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
    }

    // On the bus thread: drops everything the item holds on the bus.
    void Close() {
        // Marked first, so callbacks that GLib still delivers see the item as closing.
        closing = true;
        // The menu is closed while the connection is still there, before the objects go.
        menu.Close();
        // Unwatching makes GLib release the watch's Keep through its destroy notify.
        if (watch)
            g_bus_unwatch_name(watch);
        watch = 0;
        // Unregistering each object likewise releases its Keep. With connection set to null, a
        // second Close skips this block.
        if (connection) {
            if (itemObject)
                g_dbus_connection_unregister_object(connection, itemObject);
            if (menuObject)
                g_dbus_connection_unregister_object(connection, menuObject);
            // Closing the connection drops its name: the watcher sees the
            // item go and forgets it.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
    }
};

// Everything is made in one RunAndWait on the bus thread. The caller gets either a ready item or
// the failure.
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::Start(
    const std::string& id, StatusNotifierHandlers handlers) {
    BusThread* bus = BusThread::Get();
    // Fails at once when the bus thread is missing.
    if (!bus)
        return Status::Failure(ERROR_GEN_FAILURE, "the layer's bus thread did not start");
    std::shared_ptr<State> state;
    Status failure = Status::Ok();
    // Made on the bus thread, where its timers and callbacks run and where
    // it ends.
    bus->RunAndWait([&] {
        state = std::make_shared<State>(id, std::move(handlers));
        // A name unique to the process and item, for example org.kde.StatusNotifierItem-4321-1.
        state->busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                         std::to_string(++nextItem);
        Result<GDBusConnection*> connection = OpenBus(BusKind::kSession);
        // Without a session bus, only the failure is recorded. The half-made state is closed
        // below.
        if (!connection) {
            failure = connection.status();
            return;
        }
        State* s = state.get();
        s->connection = *connection;
        // Static because GDBus keeps a pointer to the vtable for as long as the objects stay
        // registered.
        static const GDBusInterfaceVTable vtable = {
            State::OnMethod, State::OnGetProperty, nullptr, {}};
        // Each registration takes its own Keep, which GLib drops when the object is unregistered.
        s->itemObject = g_dbus_connection_register_object(
            s->connection, kItemPath,
            g_dbus_node_info_lookup_interface(Interfaces(), kItemInterface), &vtable, s->Keep(),
            State::Drop, nullptr);
        s->menuObject = g_dbus_connection_register_object(
            s->connection, kMenuPath,
            g_dbus_node_info_lookup_interface(Interfaces(), kMenuInterface), &vtable, s->Keep(),
            State::Drop, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            s->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", s->busName.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // If the call fails, answer stays 0, so the item falls back to its unique connection name.
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        if (answer != 1)                                                    // not the primary owner
            s->busName = g_dbus_connection_get_unique_name(s->connection);  // watchers take it too
        // Watching calls back at once with whether a watcher is there.
        s->watch = g_bus_watch_name_on_connection(
            s->connection, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, State::OnWatcherAppeared,
            State::OnWatcherVanished, s->Keep(), State::Drop);
    });
    // The failed state is closed and released on the bus thread, where the menu's timers belong.
    if (!failure) {
        bus->RunAndWait([&] {
            state->Close();
            state.reset();
        });
        return failure;
    }
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(state));
}

// Blocks until Close has run. Tasks already posted by SetIcon and the other calls hold their own
// copies of the state and may still run afterwards; they then find no connection, and Emit only
// frees its arguments.
StatusNotifierItem::~StatusNotifierItem() {
    // The last reference goes on the bus thread too: the menu's timers
    // belong to it.
    BusThread::Get()->RunAndWait([this] {
        state_->Close();
        state_.reset();
    });
}

// Set during Start, before the item is handed out, and not changed afterwards.
std::string StatusNotifierItem::BusName() const {
    return state_->busName;
}

// The task copies the shared_ptr, so it stays valid even if the item is destroyed before the task
// runs. NewIcon tells the host to read the icon again.
void StatusNotifierItem::SetIcon(std::vector<PanelPixmap> pixmaps) {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state, pixmaps = std::move(pixmaps)]() mutable {
        state->item.SetPixmaps(std::move(pixmaps));
        state->Emit(kItemInterface, kItemPath, "NewIcon");
    });
}

// Emits nothing when SetTip returns false. Otherwise the title and the tooltip are both announced,
// because both come from the same text.
void StatusNotifierItem::SetToolTip(const std::string& text) {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state, text] {
        if (!state->item.SetTip(text))
            return;
        state->Emit(kItemInterface, kItemPath, "NewTitle");
        state->Emit(kItemInterface, kItemPath, "NewToolTip");
    });
}

// Passed to the menu on the bus thread, where all of its state lives.
void StatusNotifierItem::MenuOpened(std::vector<PanelMenuEntry> entries, bool forPanel) {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state, entries = std::move(entries), forPanel]() mutable {
        state->menu.OwnerMenuOpened(std::move(entries), forPanel);
    });
}

void StatusNotifierItem::MenuClosed() {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state] { state->menu.OwnerMenuClosed(); });
}

// Uses a short-lived session connection on the caller's own thread and asks the bus whether the
// watcher's name has an owner, waiting at most 5 seconds. Returns nullopt when there is no bus or
// the call fails.
std::optional<bool> PanelWatcherPresent() {
    Result<GDBusConnection*> bus = OpenBus(BusKind::kSession);
    if (!bus)
        return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::optional<bool> present;
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        present = owned == TRUE;
        g_variant_unref(reply);
    }
    // The temporary connection is closed and released before returning, whatever the answer was.
    g_dbus_connection_close_sync(*bus, nullptr, nullptr);
    g_object_unref(*bus);
    return present;
}

}  // namespace layer
