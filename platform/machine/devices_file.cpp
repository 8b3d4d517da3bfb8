// The devices file, shared by the serial ports and the simulated driver.
#include "platform/machine/devices_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace fs = std::filesystem;

std::optional<std::string> ReadDevicesLines(const fs::path& machineFolder,
                                            std::vector<std::string>* lines) {
    lines->clear();
    std::error_code ec;
    const fs::path file = machineFolder / "devices";
    if (!fs::exists(file, ec))
        return std::nullopt;
    std::string text;
    if (auto err = ReadWholeFile(file, &text))
        return err;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> UpdateDevicesLines(
    const fs::path& machineFolder,
    const std::function<bool(std::vector<std::string>& lines)>& change) {
    const fs::path lockFile = machineFolder / "devices.lock";
    int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        std::string err = "cannot lock " + lockFile.string() + ": " + std::strerror(errno);
        if (lock >= 0)
            close(lock);
        return err;
    }
    std::vector<std::string> lines;
    std::optional<std::string> err = ReadDevicesLines(machineFolder, &lines);
    if (!err && change(lines)) {
        std::string out;
        for (const std::string& line : lines)
            out += line + "\n";
        err = WriteFileAtomically(machineFolder / "devices", out);
    }
    close(lock);  // releases the flock
    return err;
}

std::vector<std::string> SplitDevicesLine(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

}  // namespace layer
