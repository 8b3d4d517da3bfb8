// The portal front end's stand-in (see portal_stand_in.h).
#include "tests/support/portal_stand_in.h"

#include <gio/gio.h>

namespace testing_support {

namespace {

constexpr char kPath[] = "/org/freedesktop/portal/desktop";

constexpr char kInterface[] = R"(<node>
  <interface name='org.freedesktop.portal.RemoteDesktop'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='SelectDevices'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='NotifyKeyboardKeysym'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='i' direction='in'/><arg type='u' direction='in'/>
    </method>
    <property name='AvailableDeviceTypes' type='u' access='read'/>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

// The XML is parsed once, on first use, and the result is kept for the rest of the process. Index
// 0 is the only interface that kInterface declares.
GDBusInterfaceInfo* Interface() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    return info->interfaces[0];
}

// The caller's part of request and session paths: its unique name without
// the ':' and with '_' for '.'.
std::string SenderPart(const char* sender) {
    // Drops the leading character, so the sender must be a unique name such as ":1.42", which
    // becomes "1_42".
    std::string part = sender + 1;
    for (char& c : part) {
        if (c == '.')
            c = '_';
    }
    return part;
}

}  // namespace

// Only the method and get-property handlers are given; both properties are read-only, so there is
// no set handler.
const GDBusInterfaceVTable PortalStandIn::kVTable = {OnMethod, OnGetProperty, nullptr, {}};

// `this` goes to the service along with the table; the handlers cast their data argument back to
// PortalStandIn.
PortalStandIn::PortalStandIn(const std::string& busAddress)
    : service_(busAddress, "org.freedesktop.portal.Desktop", kPath, Interface(), &kVTable, this) {}

std::vector<PortalCall> PortalStandIn::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

// Taken under the same lock as OnMethod, so it cannot interleave with a CreateSession that is
// replacing lastSession_.
void PortalStandIn::CloseSession() {
    std::lock_guard<std::mutex> guard(lock_);
    // Does nothing when no session was created or the newest one is already closed, so a second
    // call emits nothing.
    if (lastSession_.empty())
        return;
    // A null destination broadcasts the signal on the session's own path, with empty options.
    g_dbus_connection_emit_signal(
        service_.Connection(), nullptr, lastSession_.c_str(), "org.freedesktop.portal.Session",
        "Closed", g_variant_new("(@a{sv})", g_variant_new("a{sv}", nullptr)), nullptr);
    lastSession_.clear();
}

void PortalStandIn::OnMethod(GDBusConnection* connection, const char* sender, const char*,
                             const char*, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, void* data) {
    auto* self = static_cast<PortalStandIn*>(data);
    std::string name = method;
    PortalCall call{name, "", "", 0, 0};
    // This call makes no request object: it is recorded and answered with an empty reply, and no
    // Response follows.
    if (name == "NotifyKeyboardKeysym") {
        const gchar* session = nullptr;
        GVariant* options = nullptr;
        // "&o" borrows the path from `parameters`, so it is copied into call.session. "@a{sv}"
        // hands back a reference that must be dropped.
        g_variant_get(parameters, "(&o@a{sv}iu)", &session, &options, &call.keySym, &call.state);
        call.session = session;
        g_variant_unref(options);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->calls_.push_back(call);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // The other three methods carry their options last: index 0 for CreateSession, 1 for
    // SelectDevices and 2 for Start.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    call.options = VariantText(options);
    // "t" is used when the caller gave no handle_token. For example, sender ":1.42" with token
    // "abc" gives /org/freedesktop/portal/desktop/request/1_42/abc.
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string request = std::string(kPath) + "/request/" + SenderPart(sender) + "/" + token;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    {
        std::lock_guard<std::mutex> guard(self->lock_);
        // The session path is built the same way, with "s" when there is no session_handle_token.
        // sessions_ counts every CreateSession, and a later Start uses that count.
        if (name == "CreateSession") {
            const gchar* sessionToken = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &sessionToken);
            self->lastSession_ =
                std::string(kPath) + "/session/" + SenderPart(sender) + "/" + sessionToken;
            ++self->sessions_;
            call.session = self->lastSession_;
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string(self->lastSession_.c_str()));
        } else {
            // SelectDevices and Start take the session's object path as their first argument.
            const gchar* session = nullptr;
            g_variant_get_child(parameters, 0, "&o", &session);
            call.session = session;
        }
        if (name == "Start") {
            g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
            // The token names the count of sessions created so far, not the session being started.
            // After two CreateSession calls, any Start gets "token-2".
            std::string restore = "token-" + std::to_string(self->sessions_);
            g_variant_builder_add(&results, "{sv}", "restore_token",
                                  g_variant_new_string(restore.c_str()));
        }
        // The call is recorded before the reply goes out, so a test that has seen the Response
        // already finds the call in Calls().
        self->calls_.push_back(call);
    }
    // Dropped only after `token` and `sessionToken`, which point into it, have been copied into
    // `request` and lastSession_.
    g_variant_unref(options);
    // The answer, then its Response: the caller subscribed before calling.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // Response code 0 every time, sent only to the caller; g_variant_new ends the builder that
    // `&results` passes.
    g_dbus_connection_emit_signal(connection, sender, request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", 0u, &results), nullptr);
}

GVariant* PortalStandIn::OnGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                       const char* property, GError**, void*) {
    if (std::string(property) == "AvailableDeviceTypes")
        return g_variant_new_uint32(7);
    // Any property other than AvailableDeviceTypes gets 2, and "version" is the only other
    // property declared.
    return g_variant_new_uint32(2);  // version: sessions persist
}

}  // namespace testing_support
