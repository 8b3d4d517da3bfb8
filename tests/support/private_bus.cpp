// A private dbus-daemon (see private_bus.h).
#include "tests/support/private_bus.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace testing_support {

PrivateBus::PrivateBus() {
    // mkdtemp fills in the X's in place. On failure folder_ and address_ stay empty, so Running()
    // is false and Restart() returns false.
    char folder[] = "/tmp/kestrand-bus-XXXXXX";
    if (!::mkdtemp(folder))
        return;
    folder_ = folder;
    // The socket sits in the bus's own folder, for example unix:path=/tmp/kestrand-bus-a1b2c3/bus,
    // so a restart can listen on the same path.
    address_ = "unix:path=" + folder_ + "/bus";
    Start();
}

// The daemon is stopped before its folder, socket included, is removed.
PrivateBus::~PrivateBus() {
    Kill();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Descriptor 3 is the pipe that ReadyDaemon reads its line from. Quiet is false, so the daemon's
// errors reach the test's output.
void PrivateBus::Start() {
    // --print-address: the daemon writes its address once it listens.
    daemon_ = std::make_unique<ReadyDaemon>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + address_, "--print-address=3"},
        false);
}

void PrivateBus::Kill() {
    if (daemon_)
        daemon_->Stop();
}

bool PrivateBus::Restart() {
    if (folder_.empty())
        return false;
    Kill();
    ::unlink((folder_ + "/bus").c_str());  // should the daemon have left it
    Start();
    // True only when the new daemon printed its address.
    return Running();
}

GDBusConnection* PrivateBus::Connect() const {
    if (!Running())
        return nullptr;
    // The message-bus flag makes GDBus register with the bus, giving the connection a unique name.
    // The call blocks the calling thread.
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace testing_support
