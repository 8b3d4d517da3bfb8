// The product's driver's state on a machine: the notebook's model text, the
// hardware bit that forbids reception, and whether every request fails. It
// is kept in the devices file (devices_file.h), one line per item, changed
// with `desk hw` and read by the simulated driver (calls/kernel/driver_device.h):
//
//   driver<TAB>model<TAB>TEXT    the model text (UTF-8, at most 63 bytes in
//                                the OEM code page); none: empty
//   driver<TAB>block<TAB>on|off  the hardware bit that forbids reception
//   driver<TAB>fail<TAB>on|off   every request fails
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace layer {

inline constexpr char kDriverServiceName[] = "KESTRAND";
inline constexpr size_t kMaxModelBytes = 63;

struct DriverState {
    std::string model;  // UTF-8
    bool block = false;
    bool fail = false;
};

// The machine's driver state (defaults for lines that are missing).
Result<DriverState> ReadDriverState(const std::filesystem::path& machineFolder);
// Sets one item: "model" (any text without tabs or line ends that fits the
// text area), "block" or "fail" ("on" or "off"). A failure for a bad value
// or a file that cannot be written.
Status ChangeDriverState(const std::filesystem::path& machineFolder, std::string_view item,
                         std::string_view value, int oemCodePage);
// The model text as the driver hands it out: narrow, in the OEM code page.
std::string ModelBytes(std::string_view utf8, int oemCodePage);

}  // namespace layer
