// The layer's bus thread and its private bus connections.
#include "platform/linux/bus_thread.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "tests/support/private_bus.h"
#include "tests/support/temp_machine.h"

namespace {

TEST(BusThread, RunsTasksOnItsOwnThreadInOrder) {
    layer::BusThread* bus = layer::BusThread::Get();
    ASSERT_NE(bus, nullptr);
    // The test's own thread asks first, so the bus thread must report that the caller is not on
    // it.
    EXPECT_FALSE(bus->OnBusThread());
    bool onIt = false;
    // RunAndWait blocks until the task has run, so onIt can be read right after it without a lock.
    bus->RunAndWait([&] { onIt = bus->OnBusThread(); });
    EXPECT_TRUE(onIt);
    std::atomic<int> last{0};
    for (int i = 1; i <= 50; ++i)
        bus->Post([&last, i] {
            // A task moves last forward only when every earlier task has already run, so last
            // reaches 50 only if all fifty ran in the order they were posted; one out of order
            // leaves it stuck below 50.
            if (last + 1 == i)
                last = i;
        });
    EXPECT_TRUE(testing_support::WaitFor([&] { return last == 50; }));
}

TEST(BusThread, OpensAPrivateConnectionOrSaysWhyNot) {
    testing_support::PrivateBus daemon;
    if (!daemon.Running())
        GTEST_SKIP() << "dbus-daemon is not installed";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.Address().c_str(), 1);
    // OpenBus takes the session bus address from DBUS_SESSION_BUS_ADDRESS, here the private
    // daemon's.
    layer::Result<GDBusConnection*> connection = layer::OpenBus(layer::BusKind::kSession);
    ASSERT_TRUE(connection) << connection.status().text();
    EXPECT_NE(g_dbus_connection_get_unique_name(*connection), nullptr);
    // Ending the bus must not end the process, as GLib's shared connections
    // would.
    EXPECT_FALSE(g_dbus_connection_get_exit_on_close(*connection));
    g_object_unref(*connection);

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    connection = layer::OpenBus(layer::BusKind::kSession);
    ASSERT_FALSE(connection);
    // The failure text names which bus could not be reached.
    EXPECT_NE(connection.status().text().find("session bus"), std::string::npos)
        << connection.status().text();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
