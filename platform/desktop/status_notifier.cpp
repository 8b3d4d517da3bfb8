// A tray icon as a StatusNotifierItem (see status_notifier.h). All state is
// touched on the bus thread only; the public calls post to it.
#include "platform/desktop/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/linux/bus_thread.h"

namespace layer {

namespace {

// Object paths where the item and its menu are exported; the Menu property hands hosts kMenuPath,
// so both must stay in step with the registrations in Start.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// OnMethod and OnGetProperty compare the called interface against kItemInterface only, so any call
// that is not on the item interface is treated as a menu call.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The watcher's well-known name is also used as its interface name in the
// RegisterStatusNotifierItem call in Register.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// How long the host may take to show a menu it asked for before the owner's
// menu is dismissed (a later click opens it again), and how long an answer
// waits for the owner's menu.
constexpr guint kUnshownMenuMs = 2000;
// GetLayout and AboutToShow calls held for the owner's menu are answered by OnAnswerTimeout with
// the previous entries once kMenuAnswerMs passes.
constexpr guint kMenuAnswerMs = 1000;

// Separators have no command: their ids start here.
constexpr int32_t kSeparatorIds = 0x10000;

// Parsed once by Interfaces and used to register both objects; GDBus checks incoming arguments
// against these signatures, which lets the g_variant_get formats in OnMethod assume the argument
// types.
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

// Parsed on first call, with thread-safe static initialisation, and kept for the life of the
// process; both registrations look their interfaces up in the same info.
GDBusNodeInfo* Interfaces() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// Makes bus names unique among items of one process; the pre-increment in Start gives the first
// item suffix 1.
std::atomic<int> nextItem{0};

// Decides whether the host needs a new revision: equal only when both lists have the same length
// and each pair matches, in order, on every field the layout shows.
bool SameEntries(const std::vector<PanelMenuEntry>& a, const std::vector<PanelMenuEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].command != b[i].command || a[i].label != b[i].label ||
            a[i].separator != b[i].separator || a[i].grayed != b[i].grayed ||
            a[i].checked != b[i].checked)
            return false;
    }
    return true;
}

}  // namespace

// Shared by the owning StatusNotifierItem, every posted lambda and every GLib registration;
// enable_shared_from_this lets Keep give GLib its own reference, so the state outlives the owner
// until GLib lets go.
struct StatusNotifierItem::State : std::enable_shared_from_this<State> {
    StatusNotifierHandlers handlers;
    std::string id;
    std::string busName;
    GDBusConnection* connection = nullptr;
    // GDBus registration ids and the name-watch id; zero means none, and Close checks each before
    // releasing it.
    guint itemObject = 0, menuObject = 0, watch = 0;
    bool registered = false;
    bool toldNoWatcher = false;
    // Set by Close so replies and watcher callbacks that arrive afterwards report nothing to the
    // handlers.
    bool closing = false;

    // One entry per icon size, sent as IconPixmap.
    std::vector<PanelPixmap> pixmaps;
    std::string tip;

    // The menu as the host last got it, and whether the owner's is open now.
    std::vector<PanelMenuEntry> entries;
    // Starts at 1 and grows by one each time an opened menu differs from the last entries; every
    // layout reply and LayoutUpdated carries it.
    uint32_t revision = 1;
    bool menuOpen = false;
    bool menuAsked = false;  // a click was played; the owner's menu is awaited
    // True between the host's "opened" and "closed" events for the root; while false, an open
    // owner menu is dismissed by OnUnshown after kUnshownMenuMs.
    bool hostShowing = false;
    uint32_t pendingPick = 0;  // a pick the host made before the menu opened
    // Invocations held until the owner's menu opens or the answer timer fires; each must be
    // answered exactly once, which AnswerWaiting does.
    std::vector<GDBusMethodInvocation*> layoutCalls;
    std::vector<GDBusMethodInvocation*> aboutToShowCalls;
    guint answerTimer = 0, unshownTimer = 0;

    // GLib's callbacks hold the state alive until GLib lets go of them.
    gpointer Keep() { return new std::shared_ptr<State>(shared_from_this()); }
    // Destroy notify paired with Keep; Of only reads the pointer without releasing the reference.
    static void Drop(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
    static State* Of(gpointer data) { return static_cast<std::shared_ptr<State>*>(data)->get(); }

    // Broadcast with no destination; after Close has nulled the connection, emitting does nothing.
    void Emit(const char* interface, const char* path, const char* signal,
              GVariant* args = nullptr) {
        if (connection)
            g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, args,
                                          nullptr);
    }

    // With empty set it yields an empty a(iiay), which the tooltip uses so it carries no icon of
    // its own.
    GVariant* PixmapsVariant(bool empty) const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (!empty) {
            for (const PanelPixmap& p : pixmaps) {
                GVariant* bytes =
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
                g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
            }
        }
        return g_variant_builder_end(&builder);
    }

    // Answers item properties from the current state; the icon names are empty so icons are
    // offered only as pixmaps, and unknown names give null, which OnGetProperty turns into an
    // UnknownProperty error.
    GVariant* ItemProperty(const char* name) const {
        std::string n = name;
        if (n == "Category")
            return g_variant_new_string("Hardware");
        if (n == "Id")
            return g_variant_new_string(id.c_str());
        if (n == "Title")
            return g_variant_new_string(tip.c_str());
        if (n == "Status")
            return g_variant_new_string("Active");
        if (n == "WindowId")
            return g_variant_new_int32(0);
        if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName")
            return g_variant_new_string("");
        if (n == "IconPixmap")
            return PixmapsVariant(false);
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", PixmapsVariant(true), tip.c_str(), "");
        if (n == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (n == "Menu")
            return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    // Menu-level properties; null for any other name.
    GVariant* MenuProperty(const char* name) const {
        std::string n = name;
        if (n == "Version")
            return g_variant_new_uint32(3);
        if (n == "TextDirection")
            return g_variant_new_string("ltr");
        if (n == "Status")
            return g_variant_new_string("normal");
        if (n == "IconThemePath")
            return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // Commands double as ids so a "clicked" event maps straight back to a command; separators have
    // none and get kSeparatorIds plus their position, e.g. a separator at index 3 gets
    // kSeparatorIds + 3. These ids hold only for the entries the host last got.
    static int32_t EntryId(const PanelMenuEntry& e, size_t index) {
        return e.separator ? kSeparatorIds + static_cast<int32_t>(index)
                           : static_cast<int32_t>(e.command);
    }

    // Unchecked entries carry no toggle properties at all; a checked one gets a checkmark toggle
    // with state 1, and grayed maps to enabled false.
    GVariant* EntryProperties(const PanelMenuEntry& e) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (e.separator) {
            g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            g_variant_builder_add(&props, "{sv}", "label",
                                  g_variant_new_string(PanelMenuLabel(e.label).c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(!e.grayed));
            if (e.checked) {
                g_variant_builder_add(&props, "{sv}", "toggle-type",
                                      g_variant_new_string("checkmark"));
                g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(1));
            }
        }
        return g_variant_builder_end(&props);
    }

    // A flat menu: root id 0 marked as having a submenu, one child per entry, each with an empty
    // child list, wrapped with the revision as a complete GetLayout reply.
    GVariant* Layout() const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        for (size_t i = 0; i < entries.size(); ++i) {
            GVariant* child =
                g_variant_new("(i@a{sv}@av)", EntryId(entries[i], i), EntryProperties(entries[i]),
                              g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
            g_variant_builder_add(&children, "v", child);
        }
        GVariantBuilder root;
        g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_new("(u(i@a{sv}@av))", revision, 0, g_variant_builder_end(&root),
                             g_variant_builder_end(&children));
    }

    // Searches linearly with the same ids Layout sends; when two entries share a command the first
    // wins, and unknown ids, including the root 0, give null.
    const PanelMenuEntry* EntryById(int32_t id) const {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (EntryId(entries[i], i) == id)
                return &entries[i];
        }
        return nullptr;
    }

    // The host wants the menu: play the click once, unless it is open.
    void AskForMenu() {
        if (menuOpen || menuAsked)
            return;
        menuAsked = true;
        if (!answerTimer)
            answerTimer = g_timeout_add(kMenuAnswerMs, OnAnswerTimeout, this);
        // The owner answers through MenuOpened; until then GetLayout and AboutToShow calls stay
        // held.
        if (handlers.menuWanted)
            handlers.menuWanted();
    }

    // Called when the owner's menu opens, when the answer timer fires and from Close; held
    // GetLayout calls get the current layout and held AboutToShow calls get `changed`.
    void AnswerWaiting(bool changed) {
        for (GDBusMethodInvocation* call : layoutCalls)
            g_dbus_method_invocation_return_value(call, Layout());
        layoutCalls.clear();
        for (GDBusMethodInvocation* call : aboutToShowCalls)
            g_dbus_method_invocation_return_value(call, g_variant_new("(b)", changed));
        aboutToShowCalls.clear();
        if (answerTimer) {
            g_source_remove(answerTimer);
            answerTimer = 0;
        }
    }

    // The owner never opened a menu (it had none to offer): answer with what
    // the host had before.
    static gboolean OnAnswerTimeout(gpointer data) {
        auto* s = static_cast<State*>(data);
        // Cleared first so AnswerWaiting does not remove the source now running; returning
        // G_SOURCE_REMOVE ends it. A pick waiting for the menu to reopen is dropped too.
        s->answerTimer = 0;
        s->menuAsked = false;
        s->pendingPick = 0;
        s->AnswerWaiting(false);
        return G_SOURCE_REMOVE;
    }

    // Fires kUnshownMenuMs after the owner's menu opened without the host reporting "opened" for
    // it, and dismisses that menu with no command.
    static gboolean OnUnshown(gpointer data) {
        auto* s = static_cast<State*>(data);
        s->unshownTimer = 0;
        if (s->menuOpen && !s->hostShowing)
            s->FinishMenu(0);
        return G_SOURCE_REMOVE;
    }

    // Returns early when no menu is open, so the several ways a menu ends (host closed it, watcher
    // vanished, new click, pick) report menuDone only once; command 0 means nothing was picked.
    void FinishMenu(uint32_t command) {
        if (!menuOpen)
            return;
        menuOpen = false;
        hostShowing = false;
        if (unshownTimer) {
            g_source_remove(unshownTimer);
            unshownTimer = 0;
        }
        if (handlers.menuDone)
            handlers.menuDone(command);
    }

    // Reached after AskForMenu: host GetLayout, then menuWanted, then the owner calls MenuOpened.
    // Changed entries bump the revision and emit LayoutUpdated before the held calls are answered,
    // and AboutToShow callers are told true.
    void OnMenuOpened(std::vector<PanelMenuEntry> opened) {
        if (!menuAsked)
            return;  // the owner opened a menu of its own accord: not the host's
        menuAsked = false;
        menuOpen = true;
        bool changed = !SameEntries(opened, entries);
        entries = std::move(opened);
        if (changed) {
            ++revision;
            Emit(kMenuInterface, kMenuPath, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
        }
        AnswerWaiting(changed);
        // A pick made while the owner's menu was closed is resolved against the new entries by
        // command; it is reported only if a non-separator entry with that command exists and is
        // not grayed, else 0, and the menu ends without waiting for the host.
        if (uint32_t pick = std::exchange(pendingPick, 0)) {
            const PanelMenuEntry* e = nullptr;
            for (const PanelMenuEntry& entry : entries) {
                if (!entry.separator && entry.command == pick)
                    e = &entry;
            }
            FinishMenu(e && !e->grayed ? pick : 0);
            return;
        }
        // Otherwise wait for the host to show it, unless the host already said it opened.
        if (!hostShowing && !unshownTimer)
            unshownTimer = g_timeout_add(kUnshownMenuMs, OnUnshown, this);
    }

    // Only "opened" and "closed" on the root id track the host's display; clicks on unknown ids,
    // separators or grayed entries are ignored, as are other events.
    void OnEvent(int32_t id, const std::string& event) {
        if (event == "opened" && id == 0) {
            hostShowing = true;
        } else if (event == "closed" && id == 0) {
            hostShowing = false;
            FinishMenu(0);
        } else if (event == "clicked") {
            const PanelMenuEntry* e = EntryById(id);
            if (!e || e->separator || e->grayed)
                return;
            if (menuOpen) {
                FinishMenu(e->command);
            } else {
                // The owner's menu closed meanwhile: open it again and pick.
                pendingPick = e->command;
                AskForMenu();
            }
        }
    }

    // Asks the watcher to take the item under busName; Keep holds the state until OnRegistered
    // runs. Does nothing after Close has dropped the connection.
    void Register() {
        if (!connection)
            return;
        g_dbus_connection_call(connection, kWatcher, kWatcherPath, kWatcher,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", busName.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnRegistered, Keep());
    }

    // Reports watcher(true) only on a successful reply while not closing; a failed call leaves
    // registered false and reports nothing. The reference taken in Register is always dropped.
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

    // Runs once when watching starts if a watcher is already there, and again whenever one appears
    // later, so the item registers with each new watcher.
    static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        Of(data)->Register();
    }

    // Clears registered and tells the handler unless closing.
    static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
        State* s = Of(data);
        s->registered = false;
        // The host that was showing the menu went with it.
        s->FinishMenu(0);
        if (s->handlers.watcher && !s->closing)
            s->handlers.watcher(false);
    }

    // Serves both objects. Each call is answered exactly once, either at once or later through
    // layoutCalls or aboutToShowCalls.
    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                         const gchar* method, GVariant* args, GDBusMethodInvocation* call,
                         gpointer data) {
        State* s = Of(data);
        std::string m = method;
        if (std::string(interface) == kItemInterface) {
            // The three clicks are reported, with the last argument telling whether it was the
            // context click; Scroll is acknowledged and ignored.
            if (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate") {
                gint32 x = 0, y = 0;
                g_variant_get(args, "(ii)", &x, &y);
                // A new click supersedes a menu the host left open.
                s->FinishMenu(0);
                if (s->handlers.click)
                    s->handlers.click(x, y, m == "ContextMenu");
            }
            // Every item-interface method gets an empty reply.
            g_dbus_method_invocation_return_value(call, nullptr);
            return;
        }
        // The whole flat menu is sent whatever depth or property names are asked; if the owner's
        // menu is not open the call is held until it opens or kMenuAnswerMs passes.
        if (m == "GetLayout") {
            gint32 parent = 0, depth = 0;
            // The property names are skipped by passing nullptr for them.
            g_variant_get(args, "(ii^a&s)", &parent, &depth, nullptr);
            // Any nonzero parent, even one not in the menu, gets an empty node with the current
            // revision.
            if (parent != 0) {
                // Items have no children.
                g_dbus_method_invocation_return_value(
                    call, g_variant_new("(u(i@a{sv}@av))", s->revision, parent,
                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
                return;
            }
            if (s->menuOpen) {
                g_dbus_method_invocation_return_value(call, s->Layout());
                return;
            }
            s->layoutCalls.push_back(call);
            s->AskForMenu();
        } else if (m == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(args, "(i)", &id);
            if (id != 0 || s->menuOpen) {
                g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
                return;
            }
            s->aboutToShowCalls.push_back(call);
            s->AskForMenu();
        } else if (m == "AboutToShowGroup") {
            GVariantIter* ids = nullptr;
            g_variant_get(args, "(ai)", &ids);
            bool root = false;
            gint32 id;
            while (g_variant_iter_loop(ids, "i", &id))
                root = root || id == 0;
            g_variant_iter_free(ids);
            if (root)
                s->AskForMenu();
            g_dbus_method_invocation_return_value(
                call,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else if (m == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(args, "(ai^a&s)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id;
            while (g_variant_iter_loop(ids, "i", &id)) {
                if (const PanelMenuEntry* e = s->EntryById(id))
                    g_variant_builder_add(&out, "(i@a{sv})", id, s->EntryProperties(*e));
            }
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(args, "(i&s)", &id, &name);
            const PanelMenuEntry* e = s->EntryById(id);
            GVariant* value = nullptr;
            if (e) {
                GVariant* props = s->EntryProperties(*e);
                value = g_variant_lookup_value(props, name, nullptr);
                g_variant_unref(g_variant_ref_sink(props));
            }
            // No entry with that id, or no such property on it, gives a menu error.
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error",
                                                           "no such item or property");
                return;
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
            std::string e = event;
            g_dbus_method_invocation_return_value(call, nullptr);
            s->OnEvent(id, e);
        } else if (m == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(args, "(a(isvu))", &events);
            std::vector<std::pair<gint32, std::string>> happened;
            gint32 id;
            const gchar* event;
            GVariant* eventData;
            guint32 stamp;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &eventData, &stamp))
                happened.emplace_back(id, event);
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(
                call,
                g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
            for (const auto& [eventId, name] : happened)
                s->OnEvent(eventId, name);
        } else {
            g_dbus_method_invocation_return_dbus_error(
                call, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    // Property getter for both objects; a null value comes with an UnknownProperty error set.
    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface, const gchar* name, GError** error,
                                   gpointer data) {
        State* s = Of(data);
        GVariant* value = std::string(interface) == kItemInterface ? s->ItemProperty(name)
                                                                   : s->MenuProperty(name);
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
    }

    // On the bus thread: drops everything the item holds on the bus.
    void Close() {
        // Set first so a registration reply or watcher callback arriving later reports nothing.
        closing = true;
        // Held calls are answered while the connection is still open so they can still be sent.
        AnswerWaiting(false);
        for (guint* timer : {&answerTimer, &unshownTimer}) {
            if (*timer)
                g_source_remove(*timer);
            *timer = 0;
        }
        // Stops the appear and vanish callbacks; GLib then drops the watch's reference through
        // Drop.
        if (watch)
            g_bus_unwatch_name(watch);
        if (connection) {
            // Unregistering releases the reference each registration took with Keep.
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

// Builds the state on the caller's thread and does all bus work in one wait on the bus thread. The
// name is the item prefix, the process id and the counter, e.g. process 4242's second item ends in
// "-4242-2".
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::Start(
    const std::string& id, StatusNotifierHandlers handlers) {
    BusThread* bus = BusThread::Get();
    // Without a bus thread there is nothing to register on.
    if (!bus)
        return Status::Failure(ERROR_GEN_FAILURE, "the layer's bus thread did not start");
    auto state = std::make_shared<State>();
    state->handlers = std::move(handlers);
    state->id = id;
    state->busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++nextItem);
    Status failure = Status::Ok();
    // Capturing by reference is fine because RunAndWait returns only after the lambda ran.
    bus->RunAndWait([&] {
        Result<GDBusConnection*> connection = OpenBus(BusKind::kSession);
        if (!connection) {
            failure = connection.status();
            return;
        }
        State* s = state.get();
        s->connection = *connection;
        static const GDBusInterfaceVTable vtable = {
            State::OnMethod, State::OnGetProperty, nullptr, {}};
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
    // On failure, whatever was registered is undone on the bus thread before the error is
    // returned.
    if (!failure) {
        bus->RunAndWait([&] { state->Close(); });
        return failure;
    }
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(state));
}

// The lambda holds its own copy of the state and the destructor waits for Close; GLib's remaining
// references may keep the state alive a while after.
StatusNotifierItem::~StatusNotifierItem() {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->RunAndWait([state] { state->Close(); });
}

// Read from the caller's thread; busName is written only inside Start, before the item is
// returned.
std::string StatusNotifierItem::BusName() const {
    return state_->busName;
}

// Replaces the pixmaps on the bus thread and always emits NewIcon, even for the same icon; the
// host then reads IconPixmap.
void StatusNotifierItem::SetIcon(std::vector<PanelPixmap> pixmaps) {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state, pixmaps = std::move(pixmaps)]() mutable {
        state->pixmaps = std::move(pixmaps);
        state->Emit(kItemInterface, kItemPath, "NewIcon");
    });
}

// Unchanged text is skipped; both Title and ToolTip read tip, so both signals are sent.
void StatusNotifierItem::SetToolTip(const std::string& text) {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state, text] {
        if (state->tip == text)
            return;
        state->tip = text;
        state->Emit(kItemInterface, kItemPath, "NewTitle");
        state->Emit(kItemInterface, kItemPath, "NewToolTip");
    });
}

// The owner reports its menu open with its entries; OnMenuOpened ignores it unless the host asked.
void StatusNotifierItem::MenuOpened(std::vector<PanelMenuEntry> entries) {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state, entries = std::move(entries)]() mutable {
        state->OnMenuOpened(std::move(entries));
    });
}

// The owner's menu closed by itself: flags and the unshown timer are cleared without calling
// menuDone, and a later host click reopens it through pendingPick.
void StatusNotifierItem::MenuClosed() {
    std::shared_ptr<State> state = state_;
    BusThread::Get()->Post([state] {
        state->menuOpen = false;
        state->hostShowing = false;
        if (state->unshownTimer) {
            g_source_remove(state->unshownTimer);
            state->unshownTimer = 0;
        }
    });
}

// Turns '&' mnemonic marks into '_' and doubles underscores so they show literally; "&&" becomes
// '&' and a lone trailing '&' stays. Example: "Save && _Quit &Now" becomes "Save & __Quit _Now".
std::string PanelMenuLabel(const std::string& text) {
    std::string label;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            label += "__";
        } else if (c == '&' && i + 1 < text.size()) {
            // "&&" is a plain ampersand.
            if (text[i + 1] == '&')
                label += '&', ++i;
            else
                label += '_';
        } else {
            label += c;
        }
    }
    return label;
}

}  // namespace layer
