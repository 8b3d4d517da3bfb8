// The text a viewer is handed. The product's readme files are written in the
// machine's OEM code page, as the platform's own editor reads them; a Linux
// viewer (xdg-open and the editor it picks) reads UTF-8. So the viewer gets a
// UTF-8 copy, kept in the machine folder's `viewed/` under the file's own
// name, so that the editor's title still names the readme.
//
// Tested through win_system_folder_test.cpp.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/machine/machine.h"

namespace layer {

// Writes the UTF-8 copy of `file` (in `machine`'s OEM code page; a file that
// starts with a UTF-8 byte-order mark is taken as UTF-8 already) and returns
// its path; nothing when the file cannot be read or the copy not written, and
// the viewer then gets the file itself.
std::optional<std::filesystem::path> Utf8CopyForViewer(const Machine& machine,
                                                       const std::filesystem::path& file);

}  // namespace layer
