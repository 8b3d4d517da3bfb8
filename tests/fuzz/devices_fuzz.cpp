// Any bytes as a machine's devices file, as the serial ports and the
// simulated driver read it: every line must be kept as it was by the writers
// of one kind of line, the COM names and the driver's state must read back as
// they were set, and the driver must answer from whatever the file says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calls/kernel/driver_device.h"
#include "platform/machine/devices_file.h"
#include "platform/machine/machine.h"
#include "platform/machine/serial_attach.h"
#include "platform/machine/serial_device.h"
#include "platform/machine/whole_file.h"
#include "tests/fuzz/fuzz_machine.h"

using fuzz_support::Expect;

namespace {

// The lines a writer of COM names or driver items must leave as they are.
std::vector<std::string> LinesOtherThan(const std::vector<std::string>& lines, std::string_view com,
                                        std::string_view driverItem) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        std::vector<std::string> f = layer::SplitDevicesLine(line);
        if (!com.empty() && f.size() >= 2 && layer::CanonicalComName(f[0]) == com)
            continue;
        if (line.rfind("driver\t" + std::string(driverItem) + "\t", 0) == 0)
            continue;
        kept.push_back(line);
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    // The process's own machine: the driver answers from its devices file.
    const std::filesystem::path& folder = fuzz_support::MachineFolder();
    const layer::Machine paths = layer::Machine::At(folder);
    const std::string text(reinterpret_cast<const char*>(data), size);
    Expect(
        layer::WriteFileAtomically(paths.DevicesFile(), text, layer::Durability::kRenameOnly).ok(),
        "writing the input");
    std::error_code ec;
    std::filesystem::remove(paths.JournalFile(), ec);  // the driver journals each request

    layer::Result<std::vector<std::string>> lines = layer::ReadDevicesLines(folder);
    Expect(lines.ok(), "a devices file that cannot be read: " + lines.status().text());
    std::string joined;
    for (const std::string& line : *lines) {
        Expect(line.find('\n') == std::string::npos, "a line with a line end");
        joined += line + "\n";
    }
    Expect(joined == text || joined == text + "\n", "the lines are not the file");

    for (const char* com : {"COM1", "com2", "COM9", "COM0", "COM10", ""})
        Expect(layer::SerialDeviceOf(folder, com).ok(), "a COM name that cannot be looked up");
    layer::Result<layer::DriverState> state = layer::ReadDriverState(folder);
    Expect(state.ok(), "driver state that cannot be read");

    // The driver answers from the file: the model text within its area.
    BYTE block[104] = {};
    block[0] = 0x10;
    block[1] = 0x96;
    block[16] = 40;
    BYTE answer[104];
    std::memset(answer, 0xAB, sizeof answer);
    DWORD returned = 0;
    if (layer::AnswerDriverRequest(0x22240C, block, sizeof block, answer, sizeof answer, &returned,
                                   false)
            .ok()) {
        Expect(returned == sizeof answer, "a model answer of another size");
        Expect(std::memchr(answer + 40, 0, sizeof answer - 40) != nullptr,
               "a model text without its terminator");
    }
    BYTE io[24] = {5, 0, 0, 0, 0xF8, 0x0C, 0, 0, 0x98, 0x88, 0, 0x80, 2, 0, 0, 0, 0xFC, 0x0C};
    layer::AnswerDriverRequest(0x222408, io, sizeof io, io, sizeof io, &returned, false).Ignore();

    // Each writer changes its own lines only, and they read back as set.
    Expect(layer::AssignSerialDevice(folder, "com3", "pty").ok(), "assigning COM3");
    layer::Result<std::string> device = layer::SerialDeviceOf(folder, "COM3");
    Expect(device.ok() && *device == "pty", "COM3 does not read back as assigned");
    Expect(layer::ChangeDriverState(folder, "block", "on", 437).ok(), "setting block");
    Expect(layer::ChangeDriverState(folder, "model", "N\xC3\xBC 2", 437).ok(), "setting the model");
    state = layer::ReadDriverState(folder);
    Expect(state.ok() && state->block && state->model == "N\xC3\xBC 2",
           "the driver state does not read back as set");
    layer::Result<std::vector<std::string>> after = layer::ReadDevicesLines(folder);
    Expect(after.ok(), "reading back");
    std::vector<std::string> before = LinesOtherThan(*lines, "COM3", "block");
    before = LinesOtherThan(before, "", "model");
    std::vector<std::string> now = LinesOtherThan(*after, "COM3", "block");
    now = LinesOtherThan(now, "", "model");
    Expect(before == now, "a writer changed lines that were not its own");
    return 0;
}
