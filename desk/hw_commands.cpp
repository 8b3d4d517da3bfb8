// desk hw: the simulated driver's hardware, as a test bench would set it: the
// notebook's model text, the bit that forbids reception, and a switch that
// makes every request fail.
#include <cstdio>

#include "desk/commands.h"
#include "platform/calls/advapi/win_service.h"
#include "platform/machine/driver_state.h"
#include "platform/machine/machine.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

const char kHwUsage[] =
    "  desk hw\n"
    "  desk hw model TEXT\n"
    "  desk hw block on|off\n"
    "  desk hw fail on|off\n";

int Show(const fs::path& folder) {
    layer::Result<layer::DriverState> read = layer::ReadDriverState(folder);
    if (!read)
        return Fail(kMissing, read.status().text());
    const layer::DriverState& state = *read;
    std::printf("model\t%s\n", state.model.c_str());
    std::printf("block\t%s\n", state.block ? "on" : "off");
    std::printf("fail\t%s\n", state.fail ? "on" : "off");
    // The service's state is read apart from the driver state file.
    std::printf("service\t%s\t%s\n", layer::kDriverServiceName,
                layer::IsServiceRunning(folder, layer::kDriverServiceName) ? "running" : "stopped");
    return kOk;
}

int Hw(const Args& args) {
    // Only no arguments (show) or an item with its value are accepted.
    if (args.size() == 1 || args.size() > 2)
        return Usage("hw");
    const fs::path folder = layer::DefaultMachineFolder();
    // The settings are loaded even just to show, so that a missing machine fails first. A change
    // also needs their OEM code page.
    layer::Result<layer::Settings> settings = layer::LoadMachineSettings(folder);
    if (!settings)
        return Fail(kMissing, "no machine: " + settings.status().text());
    if (args.empty())
        return Show(folder);
    const std::string& item = args[0];
    if (item != "model" && item != "block" && item != "fail")
        return Usage("hw");
    // model takes any text; block and fail take only on or off.
    if (item != "model" && args[1] != "on" && args[1] != "off")
        return Usage("hw");
    if (layer::Status st = layer::ChangeDriverState(folder, item, args[1], settings->oemCp); !st) {
        std::fprintf(stderr, "desk: %s\n", st.text().c_str());
        // A refused model change exits 2, like wrong usage, while block or fail exits 1.
        return item == "model" ? kUsage : kMissing;
    }
    return kOk;
}

Registration hwCommand({"hw", kHwUsage, Hw});

}  // namespace

}  // namespace desk
