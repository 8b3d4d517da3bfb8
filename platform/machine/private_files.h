// A machine's own state is its owner's alone: the machine folder, its state
// files (settings, registry and its lock, devices and its lock, journal, the
// port locks) and the run-state folder are made for the owner only, whatever
// the process's umask. What lies on the simulated drives (c/) is the
// programs' business and keeps the modes they give it.
//
// On Linux this is plain file modes: 0700 folders, 0600 files.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/base/status.h"

namespace layer {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Creates `folder` (and missing parents, with the usual modes) and makes
// `folder` itself private, also when it already existed.
Status MakePrivateFolder(const std::filesystem::path& folder);

// True when others than the owner (group or world) may read or enter
// `path`; false for a missing path.
bool IsOpenToOthers(const std::filesystem::path& path);

}  // namespace layer
