// The machine's devices file: one line per device setting, tab-separated,
// first field the kind of line (a COM name, `driver`, `service`). Every unit
// that keeps state there goes through here, so lines of other kinds are kept
// as they are and every writer holds the same exclusive flock on
// devices.lock beside the file.
//
// Tested through serial_attach_test.cpp and driver_state_test.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace layer {

// The file's lines, without line ends; none when there is no file. A failure
// when it cannot be read.
Result<std::vector<std::string>> ReadDevicesLines(const std::filesystem::path& machineFolder);
// Changes the file under its lock: `change` edits the current lines and
// returns true when there is something to write (written atomically).
Status ChangeDevicesLines(const std::filesystem::path& machineFolder,
                          const std::function<bool(std::vector<std::string>& lines)>& change);

// Splits a line at its tabs.
std::vector<std::string> SplitDevicesLine(const std::string& line);

}  // namespace layer
