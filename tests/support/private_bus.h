// A private D-Bus daemon for a test, started for it and ended with it, so
// that tests of the panel's tray or of logind's signals run side by side and
// never touch the user's own buses. The same daemon serves as a session bus
// (DBUS_SESSION_BUS_ADDRESS) or as a stand-in system bus
// (DBUS_SYSTEM_BUS_ADDRESS): the test exports its address under the name it
// needs.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/ready_daemon.h"

typedef struct _GDBusConnection GDBusConnection;

namespace testing_support {

class PrivateBus {
  public:
    PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when dbus-daemon is missing or did not come up (say why in a skip).
    bool Running() const { return !daemon_.Line().empty(); }
    const std::string& Address() const { return daemon_.Line(); }
    // A new connection of the test's own to the bus, made on the calling
    // thread (its signals go to that thread's default main context); the
    // caller unrefs it. Null when the bus does not answer.
    GDBusConnection* Connect() const;
    // Ends the daemon at once, as a crash or a log-out would.
    void Kill();

  private:
    ReadyDaemon daemon_;
};

}  // namespace testing_support
