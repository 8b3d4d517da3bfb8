// desk shot --menu and desk shot --tray: what the shell itself draws, written
// as PNG files. The open popup menu's picture and a tray icon's 16×16 picture
// stay in their owner process (window_pictures.h) under the keys the menu and
// tray records give; desk asks the owner for them, as for a window's picture.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/machine/machine.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/window_pictures.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

std::string TrayLine(const layer::TrayRecord& icon) {
    return "pid " + std::to_string(icon.owner.pid) + " id " + std::to_string(icon.id) + " icon " +
           std::to_string(icon.icon);
}

}  // namespace

int ShotMenu(const Args& args) {
    if (args.size() != 1 || args[0].empty())
        return Usage("shot");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto menus = layer::ListMenuRecords(folder);
    if (menus.empty())
        return Fail(kMissing, "no menu is open");
    const layer::MenuRecord& menu = menus.back();
    auto picture = layer::LastPicture(folder, layer::MenuPictureKey(menu.owner.pid, menu.id));
    // The owner paints before it publishes the menu: no picture means the
    // menu closed meanwhile.
    if (!picture || picture->width == 0 || picture->height == 0)
        return Fail(kMissing, "no menu is open");
    return WritePng(*picture, args[0]);
}

int ShotTray(const Args& args) {
    if (args.empty() || args.size() > 2 || args.back().empty())
        return Usage("shot");
    std::optional<uint32_t> wanted;
    if (args.size() == 2) {
        bool isNumber = false;
        uint64_t id = Number(args[0], &isNumber);
        if (!isNumber || id > UINT32_MAX)
            return Usage("shot");
        wanted = static_cast<uint32_t>(id);
    }
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto icons = layer::ListTrayRecords(folder);
    std::optional<layer::TrayRecord> chosen;
    if (wanted) {
        // The newest with that id, as `desk tray click ID` takes it.
        for (const auto& icon : icons) {
            if (icon.id == *wanted)
                chosen = icon;
        }
        if (!chosen)
            return Fail(kMissing, "no tray icon has the id " + args[0]);
    } else if (icons.empty()) {
        return Fail(kMissing, "no tray icon is shown");
    } else if (icons.size() > 1) {
        std::string list;
        for (const auto& icon : icons)
            list += "\n  " + TrayLine(icon);
        return Fail(kMissing, "there are " + std::to_string(icons.size()) +
                                  " tray icons; name one by its id:" + list);
    } else {
        chosen = icons.front();
    }
    auto picture = layer::LastPicture(folder, layer::TrayPictureKey(chosen->window, chosen->id));
    if (!picture || picture->width == 0 || picture->height == 0)
        return Fail(kMissing, "the tray icon (" + TrayLine(*chosen) + ") has no image");
    return WritePng(*picture, args.back());
}

}  // namespace desk
