// What every file call of the layer does first: takes the program's name
// (narrow in the ANSI code page, or wide), checks it as the platform checks
// names and places it on the host through drive_paths.h; and what it does
// last on failure: turns errno into the platform's error, telling a missing
// file from a missing folder, which the general mapping cannot.
//
// Tested through win_files_test.cpp and family_calls_test.cpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/calls/kernel/win_base.h"
#include "platform/calls/kernel/win_environment.h"  // MAX_PATH

namespace layer::files {

// True (ERROR_CALL_NOT_IMPLEMENTED set) on the 9x family, which has no wide
// file calls.
bool WideCallsMissing();

std::u16string FromAnsi(LPCSTR text);
std::u16string_view View(LPCWSTR text);

// Characters no name may hold (a ':' other than a drive's); wildcards only
// where a search pattern takes them.
bool HasReservedCharacters(std::u16string_view path, bool wildcardsAllowed = false);

// The host path for a name as a program wrote it: nothing (last error set)
// for a bad, unplaceable or too long path. The limit counts the full drive
// path and its terminator.
std::optional<std::filesystem::path> Resolve(std::u16string_view path,
                                             size_t lengthLimit = MAX_PATH);

// The platform's error for an errno that a call on `host` gave: a missing
// name is the file when its folder is there, else the path; the rest as
// layer::ErrorCodeFromErrno maps them.
DWORD ErrorOf(int err, const std::filesystem::path& host);

// FILE_ATTRIBUTE_* of a host file's mode.
DWORD AttributesOf(mode_t mode);

}  // namespace layer::files
