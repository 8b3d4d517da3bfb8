// The system's power broadcast: WM_POWERBROADCAST posted to top-level
// windows, as the platform tells every program of a suspend or a resume.
// Linux tells nobody's windows, so the layer does it: `desk power resume`
// for a simulated resume, and every program with a window for a real one,
// heard from logind (sleep_signals.h).
//
// Tested through tray_test.cpp and controller_test.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/calls/kernel/win_base.h"
#include "platform/machine/run_state.h"

namespace layer {

// Posts WM_POWERBROADCAST with `event` (PBT_...) to the live top-level
// windows of the machine, or only to those of `owner`. A window that cannot
// be reached does not stop the rest; the reasons come back, one per window.
std::vector<std::string> BroadcastPowerEvent(const std::filesystem::path& machineFolder,
                                             WPARAM event,
                                             std::optional<RecordOwner> owner = std::nullopt);

// From this process's first top-level window on: a resume that logind
// announces reaches this process's top-level windows as PBT_APMRESUMESUSPEND.
// Every program hears it for its own windows, so each window of the machine
// gets it once. Journaled (kind `power`): the watch once in place, each
// resume heard.
void HearResumes();

}  // namespace layer
