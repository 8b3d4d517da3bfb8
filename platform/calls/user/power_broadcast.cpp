// The power broadcast (see power_broadcast.h).
#include "platform/calls/user/power_broadcast.h"

#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/win_message.h"
#include "platform/linux/sleep_signals.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_record.h"

namespace layer {

// Posts WM_POWERBROADCAST with `event` as wParam to each window recorded in the machine, or only
// to `owner`'s windows when one is given, and returns one text per window that could not be
// reached; an empty list means every post went out.
std::vector<std::string> BroadcastPowerEvent(const std::filesystem::path& machineFolder,
                                             WPARAM event, std::optional<RecordOwner> owner) {
    std::vector<std::string> failures;
    const RecordOwner self = ThisProcess();
    for (const WindowRecord& window : ListWindowRecords(machineFolder)) {
        if (owner && window.owner != *owner)
            continue;
        if (window.owner == self) {
            // Our own window: straight to its queue, not round through our channel.
            if (!PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(window.handle)),
                              WM_POWERBROADCAST, event, 0))
                failures.push_back("cannot post to window " + std::to_string(window.handle));
            continue;
        }
        // Windows of other processes are reached through their owner's process channel.
        if (Status s = PostToWindow(window.owner, window.handle, WM_POWERBROADCAST, event, 0); !s)
            failures.push_back(s.text());
    }
    return failures;
}

void HearResumes() {
    // The three callbacks journal the watch starting, the system bus being lost and each resume.
    WatchForResume({
        .watching =
            [] {
                Journal("power", {"watch", "logind"});
            },
        .lost =
            [](const std::string& reason) {
                Journal("power", {"lost", "system bus", reason});
            },
        .resumed =
            [] {
                Journal("power", {"resume", "logind"});
                // Passing ThisProcess() keeps each process to its own windows, so all of them go
                // through the direct PostMessageA branch; each failure is journaled on its own.
                for (const std::string& failure : BroadcastPowerEvent(
                         CurrentMachine().Folder(), PBT_APMRESUMESUSPEND, ThisProcess()))
                    Journal("power", {"failed", failure});
            },
    });
}

}  // namespace layer
