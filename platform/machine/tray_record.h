// A tray icon's run-state record: what the shell shows in its tray for a
// program (`desk tray`), and what a click on the icon needs to reach it: the
// window and callback message the program gave Shell_NotifyIcon. The icon's
// pixels are not here: its owner publishes the 16×16 picture the tray shows
// under TrayPictureKey (window_pictures.h).
//
// Written at NIM_ADD and NIM_MODIFY, removed at NIM_DELETE or with the
// program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/run_state.h"

namespace layer {

struct TrayRecord {
    RecordOwner owner;
    uint64_t window = 0;
    uint32_t id = 0;
    int icon = 0;        // the icon's resource number (0 for none)
    std::string images;  // its images' sizes, as IconImagesText names them
    std::string tip;     // UTF-8
    uint32_t message = 0;
    uint64_t added = 0;  // monotonic microseconds of NIM_ADD
};

// Publishes (or replaces) the record of an icon of this process.
Status PublishTrayRecord(const TrayRecord& icon);
void RemoveTrayRecord(uint64_t window, uint32_t id);
// The live icons of a machine, in the order they were added (the tray's
// order from the right).
std::vector<TrayRecord> ListTrayRecords(const std::filesystem::path& machineFolder);
// The icon `window` added with `id`.
std::optional<TrayRecord> FindTrayRecord(const std::filesystem::path& machineFolder,
                                         uint64_t window, uint32_t id);
// The key of the icon's picture as the tray shows it; unique on the machine,
// since a window handle names its process.
std::string TrayPictureKey(uint64_t window, uint32_t id);

}  // namespace layer
