// desk screen: the whole screen of the machine's display (display=x11) as a
// PNG file, as a person sees it, windows of every program and whatever else
// the display shows included; for demos and bug reports. Taken through the
// layer's x_screenshot unit.
#include <string>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/desktop/x_screenshot.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_settings.h"

namespace desk {

namespace {

const char kScreenUsage[] =
    "  desk screen FILE.png                   (the whole screen of the machine's\n"
    "                                         display, display=x11)\n";

int Screen(const Args& args) {
    if (args.size() != 1 || args[0].empty())
        return Usage("screen");
    std::filesystem::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    layer::Result<layer::Settings> settings = layer::LoadMachineSettings(folder);
    if (!settings)
        return Fail(kMissing, settings.status().text());
    if (!settings->HasDisplay())
        return Fail(kMissing, "the machine has no display (desk machine set display x11)");
    layer::Result<layer::Picture> screen = layer::ScreenshotOfDisplay(settings->XDisplayName());
    if (!screen)
        return Fail(kMissing, screen.status().text());
    return WritePng(*screen, args[0]);
}

Registration screenCommand({"screen", kScreenUsage, Screen});

}  // namespace

}  // namespace desk
