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
#include "platform/machine/machine.h"
#include "platform/machine/process_channel.h"
#include "platform/win32.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// Records of a kind, oldest first by the monotonic time in `field`.
std::vector<layer::RunRecord> Sorted(const fs::path& folder, const char* kind, const char* field) {
    auto records = layer::ListRecords(folder, kind);
    std::sort(records.begin(), records.end(), [&](const auto& a, const auto& b) {
        return Number(Field(a, field)) < Number(Field(b, field));
    });
    return records;
}

std::optional<std::string> Post(const layer::RunRecord& owner, const std::string& window,
                                UINT message, uint64_t wParam, int64_t lParam) {
    layer::Status sent = layer::SendRequest(
        owner.pid, owner.startTime,
        {"post", window, std::to_string(message), std::to_string(wParam), std::to_string(lParam)});
    if (!sent)
        return sent.text();
    return std::nullopt;
}

// ---- tray ----

const char kTrayUsage[] =
    "  desk tray\n"
    "  desk tray click [left|right] [ID]   (the newest icon, or the newest with that id)\n";

int Tray(const Args& args) {
    fs::path folder;
    if (!args.empty() && args[0] != "click")
        return Usage("tray");
    if (args.size() > 3)
        return Usage("tray");
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto icons = Sorted(folder, "tray", "added");
    if (args.empty()) {
        std::printf("# pid\tid\ticon\ttooltip\n");
        for (const auto& r : icons) {
            std::printf("%d\t%s\t%s\t%s\n", r.pid, Field(r, "id").c_str(), Field(r, "icon").c_str(),
                        layer::EscapeField(Field(r, "tip")).c_str());
        }
        return kOk;
    }
    bool right = false;
    std::string wantedId;
    for (size_t i = 1; i < args.size(); ++i) {
        bool isNumber = false;
        Number(args[i], &isNumber);
        if (args[i] == "left" || args[i] == "right")
            right = args[i] == "right";
        else if (isNumber && wantedId.empty())
            wantedId = std::to_string(Number(args[i]));
        else
            return Usage("tray");
    }
    // The tray fills the desktop's bottom right corner from the right, in
    // the order the icons came; the pointer goes to the clicked one.
    const layer::RunRecord* target = nullptr;
    size_t index = 0;
    for (size_t i = 0; i < icons.size(); ++i) {
        if (wantedId.empty() || Field(icons[i], "id") == wantedId) {
            target = &icons[i];
            index = i;
        }
    }
    if (!target)
        return Fail(kMissing, wantedId.empty() ? "no tray icon" : "no tray icon " + wantedId);
    layer::Settings settings;
    if (auto err = layer::LoadMachine(folder, &settings))
        return Fail(kMissing, *err);
    int x = settings.DesktopWidth() - 12 - 20 * static_cast<int>(index);
    int y = settings.DesktopHeight() - 12;
    if (auto err = layer::WriteFileAtomically(folder / layer::kCursorFile,
                                              std::to_string(x) + " " + std::to_string(y) + "\n"))
        return Fail(kMissing, *err);
    std::string window = Field(*target, "window");
    auto message = static_cast<UINT>(Number(Field(*target, "message")));
    uint64_t id = Number(Field(*target, "id"));
    for (UINT mouse : right ? std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP}
                            : std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}) {
        if (auto err = Post(*target, window, message, id, mouse))
            return Fail(kMissing, *err);
    }
    return kOk;
}

// ---- menu ----

const char kMenuUsage[] =
    "  desk menu\n"
    "  desk menu pick TEXT|ID   (an item of the open menu, by its text or command)\n"
    "  desk menu dismiss\n";

struct MenuItem {
    int position;
    std::string command;
    std::string state;
    std::string text;
};

std::vector<MenuItem> ItemsOf(const layer::RunRecord& menu) {
    std::vector<MenuItem> items;
    for (const auto& [key, value] : menu.fields) {
        if (key.rfind("item.", 0) != 0)
            continue;
        size_t tab1 = value.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : value.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        items.push_back(MenuItem{std::atoi(key.c_str() + 5), value.substr(0, tab1),
                                 value.substr(tab1 + 1, tab2 - tab1 - 1), value.substr(tab2 + 1)});
    }
    return items;  // the keys sort by position
}

int Menu(const Args& args) {
    bool picking = args.size() == 2 && args[0] == "pick";
    bool dismissing = args.size() == 1 && args[0] == "dismiss";
    if (!args.empty() && !picking && !dismissing)
        return Usage("menu");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto menus = Sorted(folder, "menu", "opened");
    if (args.empty()) {
        std::printf("# position\tcommand\ttext\tstate\n");
        if (!menus.empty()) {
            for (const auto& item : ItemsOf(menus.back()))
                std::printf("%d\t%s\t%s\t%s\n", item.position, item.command.c_str(),
                            layer::EscapeField(item.text).c_str(), item.state.c_str());
        }
        return kOk;
    }
    if (menus.empty())
        return Fail(kMissing, "no menu is open");
    const auto& menu = menus.back();
    if (dismissing) {
        if (layer::Status sent =
                layer::SendRequest(menu.pid, menu.startTime, {"menu", menu.id, "dismiss"});
            !sent)
            return Fail(kMissing, sent.text());
        return kOk;
    }
    const std::string& name = args[1];
    auto items = ItemsOf(menu);
    const MenuItem* chosen = nullptr;
    for (const auto& item : items) {
        if (!chosen && item.text == name)
            chosen = &item;
    }
    for (const auto& item : items) {
        if (!chosen && !item.text.empty() && Plain(item.text) == Plain(name))
            chosen = &item;
    }
    bool isNumber = false;
    uint64_t command = Number(name, &isNumber);
    for (const auto& item : items) {
        if (!chosen && isNumber && item.state != "separator" && item.state != "popup" &&
            Number(item.command) == command)
            chosen = &item;
    }
    if (!chosen)
        return Fail(kMissing, "the menu has no item " + name);
    if (chosen->state != "enabled" && chosen->state != "checked")
        return Fail(kMissing, "the item " + name + " cannot be picked (" + chosen->state + ")");
    if (layer::Status sent = layer::SendRequest(menu.pid, menu.startTime,
                                                {"menu", menu.id, "pick", chosen->command});
        !sent)
        return Fail(kMissing, sent.text());
    return kOk;
}

// ---- power ----

const char kPowerUsage[] = "  desk power resume        (resume-from-suspend broadcast)\n";

int Power(const Args& args) {
    if (args.size() != 1 || args[0] != "resume")
        return Usage("power");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    // Every top-level window of every live program, as the system broadcasts.
    for (const auto& window : layer::ListRecords(folder, "window")) {
        if (auto err =
                Post(window, Field(window, "handle"), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0))
            std::fprintf(stderr, "desk: %s\n", err->c_str());
    }
    return kOk;
}

Registration trayCommand({"tray", kTrayUsage, Tray});
Registration menuCommand({"menu", kMenuUsage, Menu});
Registration powerCommand({"power", kPowerUsage, Power});

}  // namespace

}  // namespace desk
