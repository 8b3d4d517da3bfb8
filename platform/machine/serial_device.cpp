// COM names of the machine's devices file (see serial_device.h).
#include "platform/machine/serial_device.h"

#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/devices_file.h"

namespace layer {

namespace fs = std::filesystem;

std::string CanonicalComName(std::string_view name) {
    // Every lookup and write compares names in this one form, so a name given in any case matches
    // its line.
    return UpperAscii(name);
}

namespace {

// Splits "NAME<TAB>DEVICE"; false for lines that are not a COM name's.
bool ParseComLine(std::string_view line, std::string* name, std::string* device) {
    // Only the first tab splits the line. The device keeps everything after it.
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return false;
    std::string upper = CanonicalComName(line.substr(0, tab));
    // Lines that are not COM1..COM9 return false. Reads pass them over, and writes keep them
    // untouched.
    if (upper.size() != 4 || upper.compare(0, 3, "COM") != 0 || upper[3] < '1' || upper[3] > '9')
        return false;
    *name = upper;
    *device = std::string(line.substr(tab + 1));
    return true;
}

}  // namespace

Result<std::string> SerialDeviceOf(const fs::path& machineFolder, std::string_view comName) {
    Result<std::vector<std::string>> lines = ReadDevicesLines(machineFolder);
    if (!lines)
        return lines.status();
    const std::string wanted = CanonicalComName(comName);
    std::string device, name, dev;
    // The whole file is scanned and the last matching line wins. No match gives an empty device,
    // not a failure.
    for (const std::string& line : *lines)
        if (ParseComLine(line, &name, &dev) && name == wanted)
            device = dev;
    return device;
}

Status AssignSerialDevice(const fs::path& machineFolder, std::string_view comName,
                          std::string_view device) {
    // A bad device is refused before the devices file is touched.
    if (device.empty() || device.find_first_of("\t\n\r") != std::string_view::npos)
        return Status::Failure(ERROR_INVALID_PARAMETER,
                               "a device is a path or \"pty\" without tabs or line ends");
    const std::string wanted = CanonicalComName(comName);
    return ChangeDevicesLines(machineFolder, [&](std::vector<std::string>& lines) {
        std::string name, dev;
        // Every line for this name is removed, duplicates included. A single new line is then
        // appended, so the port's line moves to the end of the file.
        std::erase_if(lines, [&](const std::string& line) {
            return ParseComLine(line, &name, &dev) && name == wanted;
        });
        lines.push_back(wanted + "\t" + std::string(device));
        return true;
    });
}

}  // namespace layer
