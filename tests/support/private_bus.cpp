// A private dbus-daemon (see private_bus.h).
#include "tests/support/private_bus.h"

#include <gio/gio.h>

namespace testing_support {

PrivateBus::PrivateBus()
    // --print-address: the daemon writes its address once it listens.
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, false) {
}

void PrivateBus::Kill() {
    daemon_.Stop();
}

GDBusConnection* PrivateBus::Connect() const {
    if (Address().empty())
        return nullptr;
    return g_dbus_connection_new_for_address_sync(
        Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace testing_support
