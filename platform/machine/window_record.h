// A top-level window's run-state record: what another process of the machine
// knows of a window, as the window manager tells it on the platform (finding
// a window by class or title, its owner's process and thread, posting to it),
// and what `desk windows`, `desk close` and `desk shot` read.
//
// Written by the window calls when a window is made, renamed, shown or
// hidden; gone with the window or its process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/run_state.h"

namespace layer {

struct WindowRecord {
    RecordOwner owner;
    uint64_t handle = 0;
    std::string className;  // UTF-8
    std::string title;      // UTF-8
    bool visible = false;
    uint32_t thread = 0;
};

// Publishes (or replaces) the record of a window of this process.
Status PublishWindowRecord(const WindowRecord& window);
void RemoveWindowRecord(uint64_t handle);
// The live windows of a machine, by owner and then by handle, so that
// listings come out the same every time.
std::vector<WindowRecord> ListWindowRecords(const std::filesystem::path& machineFolder);
std::optional<WindowRecord> FindWindowRecord(const std::filesystem::path& machineFolder,
                                             uint64_t handle);

// The process channel's verb for a message posted across processes: the
// window, the message and its two parameters, as plain numbers.
inline constexpr char kPostVerb[] = "post";
// Posts a message to a window of another process through its owner's
// channel; only plain numbers cross, a pointer would mean nothing there.
Status PostToWindow(const RecordOwner& owner, uint64_t window, uint32_t message, uint64_t wParam,
                    int64_t lParam);

}  // namespace layer
