// desk shot: a window's last painted picture, written as a PNG file. The
// picture comes from the window's run-state record (window_pictures.h); the
// PNG from the layer's own encoder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/machine/machine.h"
#include "platform/machine/png_writer.h"
#include "platform/machine/window_pictures.h"
#include "platform/machine/window_record.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

const char kShotUsage[] = "  desk shot WINDOW FILE.png   (the window's picture as last painted)\n";

int Shot(const Args& args) {
    if (args.size() != 2 || args[1].empty())
        return Usage("shot");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    // WINDOW as `desk close` reads it.
    const std::string& name = args[0];
    auto windows = layer::ListWindowRecords(folder);
    size_t found = 0;
    if (int code = FindNamedWindow(NamesOf(windows), name, "window", &found))
        return code;
    std::string handle = layer::HandleNumberText(windows[found].handle);
    auto picture = layer::LastPicture(folder, handle);
    if (!picture || picture->width == 0 || picture->height == 0)
        return Fail(kMissing, "window " + name + " (" + handle + ") has painted no picture yet");
    std::string png = layer::EncodePng(picture->width, picture->height, picture->pixels.data());
    if (png.empty())
        return Fail(kMissing, "cannot encode the picture of window " + name);
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    out << png;
    out.close();
    if (!out)
        return Fail(kMissing, "cannot write " + args[1]);
    return kOk;
}

Registration shotCommand({"shot", kShotUsage, Shot});

}  // namespace

}  // namespace desk
