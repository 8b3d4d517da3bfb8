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
#include "platform/machine.h"
#include "platform/png_writer.h"
#include "platform/window_pictures.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

std::string Field(const layer::RunRecord& r, const char* name) {
    auto it = r.fields.find(name);
    return it == r.fields.end() ? std::string() : it->second;
}

bool ParseHandle(const std::string& text, uint64_t* value) {
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 0);
    return !text.empty() && end && *end == '\0';
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The windows WINDOW names, as `desk close` reads it: a handle, else a
// title, else a class (without case).
std::vector<layer::RunRecord> Named(const fs::path& folder, const std::string& name) {
    auto windows = layer::ListRecords(folder, "window");
    std::vector<layer::RunRecord> matches;
    uint64_t wanted = 0, handle = 0;
    if (ParseHandle(name, &wanted)) {
        for (const auto& r : windows) {
            if (ParseHandle(Field(r, "handle"), &handle) && handle == wanted)
                matches.push_back(r);
        }
    }
    for (const char* field : {"title", "class"}) {
        if (!matches.empty())
            break;
        for (const auto& r : windows) {
            bool same =
                field[0] == 't' ? Field(r, field) == name : Lower(Field(r, field)) == Lower(name);
            if (same)
                matches.push_back(r);
        }
    }
    return matches;
}

const char kShotUsage[] = "  desk shot WINDOW FILE.png   (the window's picture as last painted)\n";

int Shot(const Args& args) {
    if (args.size() != 2 || args[1].empty())
        return Usage("shot");
    fs::path folder = layer::DefaultMachineFolder();
    if (!fs::exists(folder / "settings"))
        return Fail(kMissing, "no machine in " + folder.string());
    const std::string& name = args[0];
    auto matches = Named(folder, name);
    if (matches.empty())
        return Fail(kMissing, "no window " + name);
    if (matches.size() > 1)
        return Fail(kMissing, "several windows are " + name + "; name one by its handle");
    std::string handle = Field(matches.front(), "handle");
    auto picture = layer::LastPicture(folder, handle);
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
