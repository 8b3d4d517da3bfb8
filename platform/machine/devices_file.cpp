// The devices file, shared by the serial ports and the simulated driver.
#include "platform/machine/devices_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/base/fields.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"
#include "platform/machine/whole_file.h"

namespace layer {

namespace fs = std::filesystem;

// A missing file reads as no lines rather than a failure, so a machine that has never stored a
// device setting starts out empty.
Result<std::vector<std::string>> ReadDevicesLines(const fs::path& machineFolder) {
    std::vector<std::string> lines;
    std::error_code ec;
    const fs::path file = Machine::At(machineFolder).DevicesFile();
    if (!fs::exists(file, ec))
        return lines;
    Result<std::string> text = ReadWholeFile(file);
    if (!text)
        return text.status();
    size_t start = 0;
    // Splits at each '\n': "a\n\nb\n" gives "a", "", "b". A final line end adds no empty line,
    // because the loop stops once start reaches the size.
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        lines.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Status ChangeDevicesLines(const fs::path& machineFolder,
                          const std::function<bool(std::vector<std::string>& lines)>& change) {
    // The lock is taken on a separate file. The devices file itself is replaced by an atomic
    // write, so a lock held on it would not stay on the file that other writers later open.
    const fs::path lockFile = machineFolder / "devices.lock";
    UniqueFd lock(open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                       kPrivateFileMode));  // closing it unlocks
    if (!lock || flock(lock.get(), LOCK_EX) != 0)
        return Status::FromErrno("cannot lock " + lockFile.string());
    // The lines are read only once the lock is held, so `change` always edits what the last writer
    // left and no update is lost between the read and the write.
    Result<std::vector<std::string>> lines = ReadDevicesLines(machineFolder);
    Status st = lines.status();
    // A read failure skips `change` and is returned as is. When `change` returns false, nothing is
    // written and the read's success is returned. Every written line gets its '\n' back, so the
    // file always ends with one.
    if (lines && change(*lines)) {
        std::string out;
        for (const std::string& line : *lines)
            out += line + "\n";
        st = WriteFileAtomically(Machine::At(machineFolder).DevicesFile(), out,
                                 Durability::kFlushed);
    }
    return st;
}

std::vector<std::string> SplitDevicesLine(const std::string& line) {
    std::vector<std::string> fields;
    for (std::string_view field : SplitFields(line))
        fields.emplace_back(field);
    return fields;
}

}  // namespace layer
