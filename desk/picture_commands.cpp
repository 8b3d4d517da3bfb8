// desk shot and desk pictures: a window's last painted picture, or one the
// machine saved (save_pictures=on), written as a PNG file: the whole window
// as a person sees it, or its client area alone. Last pictures come from the
// window's owner; saved ones from the run folder (window_pictures.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/machine/machine.h"
#include "platform/machine/png_writer.h"
#include "platform/machine/window_pictures.h"
#include "platform/machine/window_record.h"

namespace desk {

// Encodes in memory first, so an encoding failure, shown by an empty result, leaves the file
// untouched; only then is the file truncated and written.
int WritePng(const layer::Picture& picture, const std::string& file) {
    std::string png = layer::EncodePng(picture.width, picture.height, picture.pixels.data());
    if (png.empty())
        return Fail(kMissing, "cannot encode the picture for " + file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << png;
    out.close();
    // Tested after close, so a failure while flushing the last bytes is also reported.
    if (!out)
        return Fail(kMissing, "cannot write " + file);
    return kOk;
}

namespace {

namespace fs = std::filesystem;

const char kShotUsage[] =
    "  desk shot [--client] WINDOW FILE.png   (the whole window as last painted,\n"
    "                                         frame and caption included; --client:\n"
    "                                         the client area alone)\n"
    "  desk shot --saved NUMBER FILE.png      (a picture the machine saved, as\n"
    "                                         `desk pictures` numbers it)\n"
    "  desk shot --menu FILE.png              (the open popup menu as drawn)\n"
    "  desk shot --tray [ID] FILE.png         (a tray icon as the notification area\n"
    "                                         shows it)\n";
const char kPicturesUsage[] =
    "  desk pictures                          (the saved pictures: number, window,\n"
    "                                         width, height; save_pictures=on)\n";

// NUMBER must be a base-10 number with nothing after it: "7" is read, while "" or "7a" give the
// usage text.
int ShotSaved(const fs::path& folder, const std::string& number, const std::string& file) {
    char* end = nullptr;
    unsigned long long wanted = std::strtoull(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0')
        return Usage("shot");
    // The first saved picture with that number is written; when none matches the result is
    // kMissing.
    for (const layer::Picture& p : layer::SavedPictures(folder)) {
        if (p.number == wanted)
            return WritePng(p, file);
    }
    return Fail(kMissing, "no saved picture " + number);
}

int Shot(const Args& given) {
    // --menu and --tray are recognized only as the first argument, and everything after it is
    // handed on to them.
    if (!given.empty() && given[0] == "--menu")
        return ShotMenu(Args(given.begin() + 1, given.end()));
    if (!given.empty() && given[0] == "--tray")
        return ShotTray(Args(given.begin() + 1, given.end()));
    Args args = given;
    layer::PictureArea area = layer::PictureArea::kWindow;
    bool saved = false;
    // Only the first argument is tested for --client or --saved, so the two cannot be combined.
    if (!args.empty() && (args[0] == "--client" || args[0] == "--saved")) {
        area = layer::PictureArea::kClient;
        saved = args[0] == "--saved";
        args.erase(args.begin());
    }
    // What remains must be exactly WINDOW (or NUMBER) and a non-empty FILE.
    if (args.size() != 2 || args[1].empty())
        return Usage("shot");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    if (saved)
        return ShotSaved(folder, args[0], args[1]);
    // WINDOW as `desk close` reads it.
    const std::string& name = args[0];
    auto windows = layer::ListWindowRecords(folder);
    size_t found = 0;
    // A nonzero code from FindNamedWindow is returned as it is; otherwise found is used as an
    // index into windows.
    if (int code = FindNamedWindow(NamesOf(windows), name, "window", &found))
        return code;
    std::string handle = layer::HandleNumberText(windows[found].handle);
    auto picture = layer::LastPicture(folder, handle, area);
    // A picture of zero width or height counts as none painted.
    if (!picture || picture->width == 0 || picture->height == 0)
        return Fail(kMissing, "window " + name + " (" + handle + ") has painted no picture yet");
    return WritePng(*picture, args[1]);
}

int Pictures(const Args& args) {
    if (!args.empty())
        return Usage("pictures");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    // One tab-separated row per saved picture under a '#' header; the number column is what shot
    // --saved takes.
    std::cout << "# number\twindow\twidth\theight\n";
    for (const layer::Picture& p : layer::SavedPictures(folder))
        std::cout << p.number << '\t' << p.window << '\t' << p.width << '\t' << p.height << '\n';
    return kOk;
}

Registration shotCommand({"shot", kShotUsage, Shot});
Registration picturesCommand({"pictures", kPicturesUsage, Pictures});

}  // namespace

}  // namespace desk
