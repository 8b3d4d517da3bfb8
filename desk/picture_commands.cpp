// desk shot: a window's last painted picture, written as a PNG file: the
// whole window as a person sees it, or its client area alone. The picture
// comes from the window's owner (window_pictures.h).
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

const char kShotUsage[] =
    "  desk shot [--client] WINDOW FILE.png   (the whole window as last painted,\n"
    "                                         frame and caption included; --client:\n"
    "                                         the client area alone)\n";

int Shot(const Args& given) {
    Args args = given;
    layer::PictureArea area = layer::PictureArea::kWindow;
    if (!args.empty() && args[0] == "--client") {
        area = layer::PictureArea::kClient;
        args.erase(args.begin());
    }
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
    auto picture = layer::LastPicture(folder, handle, area);
    if (!picture || picture->width == 0 || picture->height == 0)
        return Fail(kMissing, "window " + name + " (" + handle + ") has painted no picture yet");
    std::string png = layer::EncodePng(picture->width, picture->height, picture->pixels.data());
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
