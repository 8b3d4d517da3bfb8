// logind's sleep signals on the system bus: org.freedesktop.login1.Manager's
// PrepareForSleep(false), sent when the machine has woken from suspend or
// hibernation. It is the only word a Linux machine gives of a resume; the
// layer turns it into the platform's resume broadcast (power_broadcast.h).
//
// The watch runs on the layer's bus thread (bus_thread.h) over a private
// connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the default).
// Only signals from the owner of org.freedesktop.login1 count: the bus lets
// logind alone own that name, so no other client can fake a resume.
#pragma once

#include <functional>

namespace layer {

struct SleepWatchHandlers {
    // The watch is in place (once).
    std::function<void()> watching;
    // The machine resumed; once per PrepareForSleep(false).
    std::function<void()> resumed;
};

// Starts the watch in the background, once per process; later calls do
// nothing. Both handlers run on the bus thread and must not wait for a
// program's thread. Without a system bus nothing happens and nothing is
// said: most test machines and containers have none, and a program runs the
// same without it.
void WatchForResume(SleepWatchHandlers handlers);

}  // namespace layer
