// The test's RemoteDesktop portal back end and the real front end (see
// portal_back_end.h).
#include "tests/support/portal_back_end.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_machine.h"

// POSIX provides environ without declaring it in a header, so it is declared here to build the
// front end's environment.
extern char** environ;

namespace testing_support {

namespace {

// Both the RemoteDesktop object and the BusName() name are registered at this path.
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr char kSession[] = "org.freedesktop.impl.portal.Session";
// AvailableDeviceTypes reports kAllDevices, while a successful Start grants only kKeyboardDevice.
constexpr guint32 kKeyboardDevice = 1, kAllDevices = 7;

// Both interfaces' introspection data, with the argument types that the front end's calls are
// checked against. The Session interface is placed at each session's own path when CreateSession
// is called.
constexpr char kInterfaces[] = R"(<node>
  <interface name='org.freedesktop.impl.portal.RemoteDesktop'>
    <method name='CreateSession'>
      <arg type='o' direction='in'/><arg type='o' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/>
      <arg type='u' direction='out'/><arg type='a{sv}' direction='out'/>
    </method>
    <method name='SelectDevices'>
      <arg type='o' direction='in'/><arg type='o' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/>
      <arg type='u' direction='out'/><arg type='a{sv}' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' direction='in'/><arg type='o' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='u' direction='out'/><arg type='a{sv}' direction='out'/>
    </method>
    <method name='NotifyKeyboardKeysym'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='i' direction='in'/><arg type='u' direction='in'/>
    </method>
    <method name='NotifyKeyboardKeycode'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='i' direction='in'/><arg type='u' direction='in'/>
    </method>
    <property name='AvailableDeviceTypes' type='u' access='read'/>
    <property name='version' type='u' access='read'/>
  </interface>
  <interface name='org.freedesktop.impl.portal.Session'>
    <method name='Close'/>
    <signal name='Closed'/>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

GDBusNodeInfo* Interfaces() {
    // The XML is parsed once, on the first call, and the same node info serves every back end and
    // session object for the rest of the process.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    return info;
}

}  // namespace

std::string PortalBackEnd::BusName() {
    // This same name is written into the .portal file, and that is how the front end finds this
    // back end on the bus.
    return std::string("org.freedesktop.impl.portal.desktop.") + kDesktop;
}

// There is no property setter, because every property is read-only. The session objects use an
// identical table declared in OnMethod.
const GDBusInterfaceVTable PortalBackEnd::kVTable = {OnMethod, OnGetProperty, nullptr, {}};

PortalBackEnd::PortalBackEnd(const std::string& busAddress)
    : service_(busAddress, BusName(), kPath,
               g_dbus_node_info_lookup_interface(Interfaces(), kRemoteDesktop), &kVTable, this) {}

// The code is read by each later Start. With 0, Start answers success and grants the keyboard, and
// any other value is returned as the response code with empty results.
void PortalBackEnd::AnswerStartWith(uint32_t code) {
    std::lock_guard<std::mutex> guard(lock_);
    startAnswer_ = code;
}

std::vector<PortalCall> PortalBackEnd::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy is returned under the lock, so the test can inspect it while the service thread keeps
    // recording.
    return calls_;
}

void PortalBackEnd::Record(PortalCall call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
}

void PortalBackEnd::CloseSession() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the most recent session is tracked. With none open, or one already closed, nothing is
    // sent.
    if (lastSession_.empty())
        return;
    // Closed is emitted from the session's own path before that object is unregistered, and
    // lastSession_ is cleared so a second call does nothing.
    g_dbus_connection_emit_signal(service_.Connection(), nullptr, lastSession_.c_str(), kSession,
                                  "Closed", nullptr, nullptr);
    g_dbus_connection_unregister_object(service_.Connection(), lastSessionObject_);
    lastSession_.clear();
}

void PortalBackEnd::OnMethod(GDBusConnection* connection, const char*, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, void* data) {
    // This runs on the service's thread. `data` is the back end for both the RemoteDesktop object
    // and every session object.
    auto* self = static_cast<PortalBackEnd*>(data);
    std::string name = method;
    // The only method on the Session interface is Close. The object path is recorded as the
    // session, and the reply is empty.
    if (std::string(interface) == kSession) {  // Close
        self->Record({"Session.Close", path, "", 0, 0});
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    PortalCall call{name, "", "", 0, 0};
    if (name == "NotifyKeyboardKeysym" || name == "NotifyKeyboardKeycode") {
        const gchar* session = nullptr;
        GVariant* options = nullptr;
        // "&o" borrows the path from `parameters`, while "@a{sv}" takes a new reference to the
        // options, which is released after they are printed.
        g_variant_get(parameters, "(&o@a{sv}iu)", &session, &options, &call.keySym, &call.state);
        call.session = session;
        call.options = VariantText(options);
        g_variant_unref(options);
        self->Record(call);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // CreateSession, SelectDevices, Start: (handle, session, app id, [parent,] options).
    const gchar* session = nullptr;
    // CreateSession, SelectDevices and Start all carry the session path as child 1.
    g_variant_get_child(parameters, 1, "&o", &session);
    call.session = session;
    // The options are always the last child: index 3 for CreateSession and SelectDevices, and
    // index 4 for Start, which has the extra parent string.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    call.options = VariantText(options);
    g_variant_unref(options);
    guint32 code = 0;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (name == "CreateSession") {
        static const GDBusInterfaceVTable vtable = {OnMethod, OnGetProperty, nullptr, {}};
        // A Session object is placed at the path the front end chose, with this back end as its
        // data, so its Close arrives back in this method.
        guint object = g_dbus_connection_register_object(
            connection, session, g_dbus_node_info_lookup_interface(Interfaces(), kSession), &vtable,
            self, nullptr, nullptr);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->lastSession_ = session;
        self->lastSessionObject_ = object;
    } else if (name == "Start") {
        std::lock_guard<std::mutex> guard(self->lock_);
        code = self->startAnswer_;
        // Only a successful Start lists the granted devices, as a "devices" entry holding the
        // keyboard bit.
        if (code == 0)
            g_variant_builder_add(&results, "{sv}", "devices",
                                  g_variant_new_uint32(kKeyboardDevice));
    }
    // Each call is recorded just before it is answered, so once a caller has its reply the call is
    // already in Calls().
    self->Record(call);
    // The builder, still empty unless Start succeeded, is consumed by the "a{sv}" of the reply.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", code, &results));
}

GVariant* PortalBackEnd::OnGetProperty(GDBusConnection*, const char*, const char*,
                                       const char* interface, const char* property, GError**,
                                       void*) {
    // Every other property, which here is the version of either interface, answers 1.
    if (std::string(interface) == kRemoteDesktop && std::string(property) == "AvailableDeviceTypes")
        return g_variant_new_uint32(kAllDevices);
    return g_variant_new_uint32(1);  // version
}

void PortalBackEnd::WritePortalFile(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // The file is named after kDesktop. Its UseIn matches the XDG_CURRENT_DESKTOP that
    // PortalFrontEnd gives the front end, and its Interfaces line ends with the ';' list
    // separator.
    std::ofstream(folder / (std::string(kDesktop) + ".portal"))
        << "[portal]\nDBusName=" << BusName() << "\nInterfaces=" << kRemoteDesktop
        << ";\nUseIn=" << kDesktop << "\n";
}

PortalFrontEnd::PortalFrontEnd(const std::string& busAddress,
                               const std::filesystem::path& portalsFolder,
                               const std::filesystem::path& logFile) {
    // If the front end is not executable here, nothing is started or waited for.
    if (::access(kProgram, X_OK) != 0)
        return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Any inherited copies of these three variables are dropped before the test's values are
        // added, so each appears exactly once.
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS=", "XDG_DESKTOP_PORTAL_DIR=", "XDG_CURRENT_DESKTOP="}) {
            if (entry.rfind(name, 0) == 0)
                entry.clear();
        }
        if (!entry.empty())
            env.push_back(entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    env.push_back("XDG_DESKTOP_PORTAL_DIR=" + portalsFolder.string());
    env.push_back(std::string("XDG_CURRENT_DESKTOP=") + PortalBackEnd::kDesktop);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The strings are copied because posix_spawn takes non-const char* arguments. --verbose adds
    // detail to the log.
    std::string program = kProgram, verbose = "--verbose";
    char* argv[] = {program.data(), verbose.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to logFile, replacing any earlier contents. Standard error is then duplicated
    // from it, so both streams land in the same file in order.
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // kProgram is used as a path, not looked up on PATH. If the spawn fails, pid_ is not set.
    int rc = posix_spawn(&pid, kProgram, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return;
    pid_ = pid;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus)
        return;
    // This polls the test's bus to check whether the public portal name has an owner yet. A failed
    // or timed-out call counts as not owned, and running_ keeps WaitFor's result.
    running_ = WaitFor([&] {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned == TRUE;
    });
    // The connection was only needed for polling, so it is released whether or not the front end
    // came up.
    g_object_unref(bus);
}

PortalFrontEnd::~PortalFrontEnd() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
}

}  // namespace testing_support
