// An open popup menu's run-state record (see menu_record.h).
#include "platform/machine/menu_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/calls/win_base.h"
#include "platform/machine/process_channel.h"

namespace layer {

namespace {

constexpr char kKind[] = "menu";
// One field per item, item.000 onwards, so that the keys sort in the
// menu's order: command TAB state TAB text (the text last: it alone may
// hold a tab).
constexpr char kItemPrefix[] = "item.";

std::string ItemKey(size_t position) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%03zu", kItemPrefix, position);
    return key;
}

MenuRecord FromRun(const RunRecord& r) {
    MenuRecord m;
    m.owner = r.Owner();
    m.id = r.id;
    m.window = ParseRecordNumber(r.Field("owner"));
    m.x = std::atoi(r.Field("x").c_str());
    m.y = std::atoi(r.Field("y").c_str());
    m.opened = ParseRecordNumber(r.Field("opened"));
    for (const auto& [key, value] : r.fields) {
        if (key.rfind(kItemPrefix, 0) != 0)
            continue;
        size_t tab1 = value.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : value.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        m.items.push_back(
            MenuItemRecord{static_cast<uint32_t>(ParseRecordNumber(value.substr(0, tab1))),
                           value.substr(tab1 + 1, tab2 - tab1 - 1), value.substr(tab2 + 1)});
    }
    return m;  // the keys sort by position
}

Status Send(const MenuRecord& menu, std::vector<std::string> request) {
    if (Status sent = SendRequest(menu.owner.pid, menu.owner.startTime, request);
        !sent)
        return Status::Failure(ERROR_INVALID_WINDOW_HANDLE, sent.text());
    return Status::Ok();
}

}  // namespace

Status PublishMenuRecord(const MenuRecord& menu) {
    std::map<std::string, std::string> fields = {{"owner", HandleNumberText(menu.window)},
                                                 {"x", std::to_string(menu.x)},
                                                 {"y", std::to_string(menu.y)},
                                                 {"opened", std::to_string(menu.opened)}};
    for (size_t i = 0; i < menu.items.size(); ++i) {
        const MenuItemRecord& item = menu.items[i];
        fields[ItemKey(i)] = std::to_string(item.command) + "\t" + item.state + "\t" + item.text;
    }
    return PublishRunRecord(kKind, menu.id, fields);
}

void RemoveMenuRecord(const std::string& id) {
    RemoveRecord(kKind, id);
}

std::vector<MenuRecord> ListMenuRecords(const std::filesystem::path& machineFolder) {
    std::vector<MenuRecord> menus;
    for (const RunRecord& r : ListRecords(machineFolder, kKind))
        menus.push_back(FromRun(r));
    std::stable_sort(menus.begin(), menus.end(),
                     [](const MenuRecord& a, const MenuRecord& b) { return a.opened < b.opened; });
    return menus;
}

Status PickMenuItem(const MenuRecord& menu, uint32_t command) {
    return Send(menu, {kMenuVerb, menu.id, kMenuPick, std::to_string(command)});
}

Status DismissMenu(const MenuRecord& menu) {
    return Send(menu, {kMenuVerb, menu.id, kMenuDismiss});
}

}  // namespace layer
