// logind's sleep signals on the system bus: org.freedesktop.login1.Manager's
// PrepareForSleep(false), sent when the machine has woken from suspend or
// hibernation. It is the only word a Linux machine gives of a resume; the
// layer turns it into the platform's resume broadcast (power_broadcast.h).
//
// The watch runs on the layer's bus thread (bus_thread.h) over a private
// connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the default).
// Only signals from the owner of org.freedesktop.login1 count: the bus lets
// logind alone own that name, so no other client can fake a resume.
//
// When the system bus goes away under a running program (restarted by an
// upgrade, say), the watch is said lost and made again on a new connection
// once the bus answers: tried a second later, then less and less often, up
// to every five seconds, and never more than once a second.
//
// Tested through controller_test.cpp.
#pragma once

#include <functional>
#include <string>

namespace layer {

struct SleepWatchHandlers {
    // The watch is in place: at the start, and again after each loss.
    std::function<void()> watching;
    // The bus went away; the watch waits for it to come back.
    std::function<void(const std::string& reason)> lost;
    // The machine resumed; once per PrepareForSleep(false).
    std::function<void()> resumed;
};

// Starts the watch in the background, once per process; later calls do
// nothing. The handlers run on the bus thread and must not wait for a
// program's thread. Without a system bus nothing happens and nothing is
// said: most test machines and containers have none, and a program runs the
// same without it.
void WatchForResume(SleepWatchHandlers handlers);

}  // namespace layer
