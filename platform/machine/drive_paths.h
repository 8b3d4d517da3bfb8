// Drive paths: how the programs' paths ("C:\Program Files\x", "proj.txt",
// "..\..\disk1\str_us.txt") meet the host's file system.
//
// C: is the folder c/ of the machine folder; other letters map host folders
// by the drive_X settings (Z: is the host's root unless set otherwise).
// Backslashes separate; names of existing files and folders are found
// without regard to case, as the platform does. A relative path is taken
// against the process's real current folder, which is always the host
// folder behind the program's current drive folder.
//
// Tested through win_files_test.cpp and win_process_test.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace layer {

// Host path for a drive path or a relative path (wide text). Existing
// components are matched without regard to case; the rest stay as written.
// Nothing for a path the layer cannot place (an unmapped drive, "\\server").
std::optional<std::filesystem::path> ToHostPath(std::u16string_view path);
// Drive path for a host path; nothing when no drive maps it. The result has
// no trailing backslash except for a drive root ("C:\").
std::optional<std::u16string> ToDrivePath(const std::filesystem::path& host);

// Case-insensitive comparison of ASCII letters in names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace layer
