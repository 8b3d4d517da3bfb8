// desk tray, desk menu, desk power: the simulated shell's tray icons and
// popup menus, and the system's power events, acted on as a person would,
// through each program's process channel.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/calls/shell/tray_click.h"
#include "platform/calls/user/power_broadcast.h"
#include "platform/machine/machine.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/window_record.h"
#include "platform/win32.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// ---- tray ----

const char kTrayUsage[] =
    "  desk tray\n"
    "  desk tray click [left|right] [ID]   (the newest icon, or the newest with that id)\n";

// With no words it lists the tray records. With "click", up to two more words name a side and an
// id.
int Tray(const Args& args) {
    fs::path folder;
    if (!args.empty() && args[0] != "click")
        return Usage("tray");
    // "click" plus at most a side and an id.
    if (args.size() > 3)
        return Usage("tray");
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    if (args.empty()) {
        // A header, then one tab-separated row per record; the tooltip goes through EscapeField so
        // the row keeps its shape.
        std::printf("# pid\tid\ticon\ttooltip\n");
        for (const auto& t : layer::ListTrayRecords(folder)) {
            std::printf("%d\t%u\t%d\t%s\n", t.owner.pid, t.id, t.icon,
                        layer::EscapeField(t.tip).c_str());
        }
        return kOk;
    }
    layer::TrayClick click;
    // The words after "click" may come in any order, so "click 7 right" and "click right 7" act
    // alike. A repeated side word lets the last one win, but a second number, e.g. "click 3 4", is
    // a usage error once an id is set.
    for (size_t i = 1; i < args.size(); ++i) {
        bool isNumber = false;
        uint64_t id = Number(args[i], &isNumber);
        if (args[i] == "left" || args[i] == "right")
            click.right = args[i] == "right";
        else if (isNumber && !click.id && id <= UINT32_MAX)
            click.id = static_cast<uint32_t>(id);
        else
            return Usage("tray");
    }
    if (layer::Status s = layer::ClickTrayIcon(folder, click); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

// ---- menu ----

const char kMenuUsage[] =
    "  desk menu\n"
    "  desk menu pick TEXT|ID   (an item of the open menu, by its text or command)\n"
    "  desk menu highlight TEXT|ID   (moves the highlight to an item, as the pointer would)\n"
    "  desk menu dismiss\n";

// The item NAME names: its text exactly, else without '&' and case, else its
// command; nothing when none fits.
const layer::MenuItemRecord* NamedItem(const std::vector<layer::MenuItemRecord>& items,
                                       const std::string& name) {
    // Three passes rather than one, so an exact text match anywhere beats a looser match earlier
    // in the list. For items "&Open" then "Open", the name "Open" picks the second.
    for (const auto& item : items) {
        if (item.text == name)
            return &item;
    }
    for (const auto& item : items) {
        // Items with empty text are never matched in this pass; they can still be matched by exact
        // text or by command.
        if (!item.text.empty() && Plain(item.text) == Plain(name))
            return &item;
    }
    // The name is converted to a number once, and a non-number skips the command pass. The name
    // "5" matches an item whose text is "5" before one whose command is 5.
    bool isNumber = false;
    uint64_t command = Number(name, &isNumber);
    for (const auto& item : items) {
        if (isNumber && item.HasCommand() && item.command == command)
            return &item;
    }
    return nullptr;
}

int Menu(const Args& args) {
    // Only three shapes are accepted besides no words: pick NAME, highlight NAME and dismiss.
    bool picking = args.size() == 2 && args[0] == "pick";
    bool highlighting = args.size() == 2 && args[0] == "highlight";
    bool dismissing = args.size() == 1 && args[0] == "dismiss";
    if (!args.empty() && !picking && !highlighting && !dismissing)
        return Usage("menu");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    // The last record is the menu that every branch below lists or acts on.
    auto menus = layer::ListMenuRecords(folder);
    if (args.empty()) {
        std::printf("# position\tcommand\ttext\tstate\n");
        // With no open menu only the header is printed, and the exit is kOk.
        if (!menus.empty()) {
            const auto& items = menus.back().items;
            // The printed position is the index into items, the same index HighlightMenuItem
            // takes.
            for (size_t i = 0; i < items.size(); ++i)
                std::printf("%zu\t%u\t%s\t%s\n", i, items[i].command,
                            layer::EscapeField(items[i].text).c_str(), items[i].state.c_str());
        }
        return kOk;
    }
    // Picking, highlighting and dismissing all need an open menu.
    if (menus.empty())
        return Fail(kMissing, "no menu is open");
    const auto& menu = menus.back();
    if (dismissing) {
        if (layer::Status s = layer::DismissMenu(menu); !s)
            return Fail(kMissing, s.text());
        return kOk;
    }
    const std::string& name = args[1];
    const layer::MenuItemRecord* chosen = NamedItem(menu.items, name);
    if (!chosen)
        return Fail(kMissing, "the menu has no item " + name);
    if (highlighting) {
        // A separator can still be named, e.g. by its command; only highlighting it is refused
        // here.
        if (chosen->state == "separator")
            return Fail(kMissing, "a separator cannot be highlighted");
        // The pointer difference is valid because NamedItem returns the address of an element of
        // menu.items itself.
        size_t position = static_cast<size_t>(chosen - menu.items.data());
        if (layer::Status s = layer::HighlightMenuItem(folder, menu, position); !s)
            return Fail(kMissing, s.text());
        return kOk;
    }
    // The item's state is put in the error so the reason it cannot be picked is visible.
    if (!chosen->Pickable())
        return Fail(kMissing, "the item " + name + " cannot be picked (" + chosen->state + ")");
    // The item is picked by its command, not by its position.
    if (layer::Status s = layer::PickMenuItem(menu, chosen->command); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

// ---- power ----

const char kPowerUsage[] = "  desk power resume        (resume-from-suspend broadcast)\n";

int Power(const Args& args) {
    // Only the single word "resume" is accepted.
    if (args.size() != 1 || args[0] != "resume")
        return Usage("power");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    // Every top-level window of every live program, as the system broadcasts.
    for (const std::string& failure : layer::BroadcastPowerEvent(folder, PBT_APMRESUMESUSPEND))
        std::fprintf(stderr, "desk: %s\n", failure.c_str());
    // Each broadcast failure is printed, but the command still exits kOk.
    return kOk;
}

// Each object pairs a command name with its usage text and handler.
Registration trayCommand({"tray", kTrayUsage, Tray});
Registration menuCommand({"menu", kMenuUsage, Menu});
Registration powerCommand({"power", kPowerUsage, Power});

}  // namespace

}  // namespace desk
