// A window picture's run-state record: it says that a window of a live
// process has a last painted picture, of what size, and from which paint on;
// the pixels stay with the owner, which hands them over when asked
// (window_pictures.h).
//
// Written when a window's picture changes size, removed with the window or
// its process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/status.h"
#include "platform/machine/run_state.h"

namespace layer {

struct PictureRecord {
    RecordOwner owner;
    std::string window;   // handle as `desk windows` prints it
    uint64_t number = 0;  // the window's first paint at this size
    int width = 0;
    int height = 0;
};

// Publishes (or replaces) the record of a picture of this process's window.
Status PublishPictureRecord(const PictureRecord& picture);
void RemovePictureRecord(const std::string& window);
std::optional<PictureRecord> FindPictureRecord(const std::filesystem::path& machineFolder,
                                               const std::string& window);

}  // namespace layer
