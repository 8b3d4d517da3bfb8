// desk hw: the simulated driver's hardware, as a test bench would set it: the
// notebook's model text, the bit that forbids reception, and a switch that
// makes every request fail.
#include <cstdio>

#include "desk/commands.h"
#include "platform/machine/driver_device.h"
#include "platform/machine/machine.h"
#include "platform/calls/win_service.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

const char kHwUsage[] =
    "  desk hw\n"
    "  desk hw model TEXT\n"
    "  desk hw block on|off\n"
    "  desk hw fail on|off\n";

int Show(const fs::path& folder) {
    layer::DriverState state;
    if (auto err = layer::ReadDriverState(folder, &state))
        return Fail(kMissing, *err);
    std::printf("model\t%s\n", state.model.c_str());
    std::printf("block\t%s\n", state.block ? "on" : "off");
    std::printf("fail\t%s\n", state.fail ? "on" : "off");
    std::printf("service\t%s\t%s\n", layer::kDriverServiceName,
                layer::IsServiceRunning(folder, layer::kDriverServiceName) ? "running" : "stopped");
    return kOk;
}

int Hw(const Args& args) {
    if (args.size() == 1 || args.size() > 2)
        return Usage("hw");
    const fs::path folder = layer::DefaultMachineFolder();
    layer::Settings settings;
    if (auto err = layer::LoadMachine(folder, &settings))
        return Fail(kMissing, "no machine: " + *err);
    if (args.empty())
        return Show(folder);
    const std::string& item = args[0];
    if (item != "model" && item != "block" && item != "fail")
        return Usage("hw");
    if (item != "model" && args[1] != "on" && args[1] != "off")
        return Usage("hw");
    if (auto err = layer::SetDriverState(folder, item, args[1], settings.oemCp)) {
        std::fprintf(stderr, "desk: %s\n", err->c_str());
        return item == "model" ? kUsage : kMissing;
    }
    return kOk;
}

Registration hwCommand({"hw", kHwUsage, Hw});

}  // namespace

}  // namespace desk
