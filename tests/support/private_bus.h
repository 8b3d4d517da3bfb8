// A private D-Bus daemon for a test, started for it and ended with it, so
// that tests of the panel's tray or of logind's signals run side by side and
// never touch the user's own buses. The same daemon serves as a session bus
// (DBUS_SESSION_BUS_ADDRESS) or as a stand-in system bus
// (DBUS_SYSTEM_BUS_ADDRESS): the test exports its address under the name it
// needs. It listens on a socket in a folder of its own, so that a restarted
// daemon is found where the first one was.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/ready_daemon.h"

typedef struct _GDBusConnection GDBusConnection;

namespace testing_support {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when dbus-daemon is missing or did not come up (say why in a skip).
    bool Running() const { return daemon_ && !daemon_->Line().empty(); }
    // Where it listens (unix:path=...), the same after Restart.
    const std::string& Address() const { return address_; }
    // A new connection of the test's own to the bus, made on the calling
    // thread (its signals go to that thread's default main context); the
    // caller unrefs it. Null when the bus does not answer.
    GDBusConnection* Connect() const;
    // Ends the daemon at once, as a crash or a log-out would.
    void Kill();
    // Ends it and starts a new daemon at the same address, as a restart of
    // the system's bus does; every client's connection closes. False when
    // the new one did not come up.
    bool Restart();

  private:
    void Start();

    std::string folder_;
    std::string address_;
    std::unique_ptr<ReadyDaemon> daemon_;
};

}  // namespace testing_support
