// An open popup menu's run-state record (see menu_record.h).
#include "platform/machine/menu_record.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/process_channel.h"

namespace layer {

namespace {

// The kind names both the run records and the start of a menu's picture key.
constexpr char kKind[] = "menu";
constexpr uint32_t kTimedOut = ERROR_TIMEOUT;
// One field per item, item.000 onwards, so that the keys sort in the
// menu's order: command TAB state TAB text (the text last: it alone may
// hold a tab).
constexpr char kItemPrefix[] = "item.";
// And one rectangle per item, rect.000 onwards: LEFT TOP RIGHT BOTTOM.
constexpr char kRectPrefix[] = "rect.";

// Positions are zero-padded to three digits (7 gives "item.007"), so string order follows position
// order up to 999.
std::string PositionKey(const char* prefix, size_t position) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%03zu", prefix, position);
    return key;
}

// A missing or unreadable number field reads as 0 through atoi.
MenuRecord FromRun(const RunRecord& r) {
    MenuRecord m;
    m.owner = r.Owner();
    m.id = r.id;
    m.window = ParseRecordNumber(r.Field("owner"));
    m.x = std::atoi(r.Field("x").c_str());
    m.y = std::atoi(r.Field("y").c_str());
    m.width = std::atoi(r.Field("width").c_str());
    m.height = std::atoi(r.Field("height").c_str());
    // Records of an older layer have no highlight: none is lit.
    std::string highlighted = r.Field("highlighted");
    m.highlighted = highlighted.empty() ? -1 : std::atoi(highlighted.c_str());
    m.opened = ParseRecordNumber(r.Field("opened"));
    // Items are taken in map key order. Each item's rect is read from rect.NNN, where NNN is the
    // item's index in items. A rect without four numbers leaves the box at zeros.
    for (const auto& [key, value] : r.fields) {
        if (key.rfind(kItemPrefix, 0) != 0)
            continue;
        // Only the first two tabs split the value, so the text may hold more: "5\tenabled\tA\tB"
        // gives command 5, state "enabled" and text "A\tB".
        size_t tab1 = value.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : value.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        m.items.push_back(
            MenuItemRecord{static_cast<uint32_t>(ParseRecordNumber(value.substr(0, tab1))),
                           value.substr(tab1 + 1, tab2 - tab1 - 1),
                           value.substr(tab2 + 1),
                           {}});
        MenuItemBox& rect = m.items.back().rect;
        int l = 0, t = 0, rt = 0, b = 0;
        std::string place = r.Field(PositionKey(kRectPrefix, m.items.size() - 1));
        if (std::sscanf(place.c_str(), "%d %d %d %d", &l, &t, &rt, &b) == 4)
            rect = {l, t, rt, b};
    }
    return m;  // the keys sort by position
}

// Any channel failure comes back as ERROR_INVALID_WINDOW_HANDLE, keeping the channel's message.
Status Send(const MenuRecord& menu, std::vector<std::string> request) {
    if (Status sent = SendRequest(menu.owner.pid, menu.owner.startTime, request); !sent)
        return Status::Failure(ERROR_INVALID_WINDOW_HANDLE, sent.text());
    return Status::Ok();
}

}  // namespace

// For example, pid 42 and id "3" give "menu.42.3".
std::string MenuPictureKey(int ownerPid, const std::string& id) {
    return std::string(kKind) + "." + std::to_string(ownerPid) + "." + id;
}

// A highlight of -1 is written as "-1", and FromRun reads it back as -1; only a missing field
// falls back to -1 by its own rule.
Status PublishMenuRecord(const MenuRecord& menu) {
    std::map<std::string, std::string> fields = {{"owner", HandleNumberText(menu.window)},
                                                 {"x", std::to_string(menu.x)},
                                                 {"y", std::to_string(menu.y)},
                                                 {"width", std::to_string(menu.width)},
                                                 {"height", std::to_string(menu.height)},
                                                 {"highlighted", std::to_string(menu.highlighted)},
                                                 {"opened", std::to_string(menu.opened)}};
    for (size_t i = 0; i < menu.items.size(); ++i) {
        const MenuItemRecord& item = menu.items[i];
        fields[PositionKey(kItemPrefix, i)] =
            std::to_string(item.command) + "\t" + item.state + "\t" + item.text;
        const MenuItemBox& r = item.rect;
        fields[PositionKey(kRectPrefix, i)] = std::to_string(r.left) + " " + std::to_string(r.top) +
                                              " " + std::to_string(r.right) + " " +
                                              std::to_string(r.bottom);
    }
    return PublishRunRecord(kKind, menu.id, fields);
}

void RemoveMenuRecord(const std::string& id) {
    RemoveRecord(kKind, id);
}

// Records are sorted by `opened`, smallest first.
std::vector<MenuRecord> ListMenuRecords(const std::filesystem::path& machineFolder) {
    return ListTypedRecords(
        machineFolder, kKind, FromRun,
        [](const MenuRecord& a, const MenuRecord& b) { return a.opened < b.opened; });
}

// Only sends the request; it does not wait for the owner to act on it.
Status PickMenuItem(const MenuRecord& menu, uint32_t command) {
    return Send(menu, {kMenuVerb, menu.id, kMenuPick, std::to_string(command)});
}

// Each round relists the machine's menus and matches on both owner and id. A menu no longer listed
// fails at once; otherwise the loop ends with kTimedOut.
Status HighlightMenuItem(const std::filesystem::path& machineFolder, const MenuRecord& menu,
                         size_t position) {
    if (Status s = Send(menu, {kMenuVerb, menu.id, kMenuHighlight, std::to_string(position)}); !s)
        return s;
    // The owner's service thread repaints and republishes at once; a menu
    // that closed meanwhile, or an owner gone, ends the wait early.
    for (int i = 0; i < 500; ++i) {
        bool open = false;
        for (const MenuRecord& m : ListMenuRecords(machineFolder)) {
            if (m.owner == menu.owner && m.id == menu.id) {
                open = true;
                if (m.highlighted == static_cast<int>(position))
                    return Status::Ok();
            }
        }
        if (!open)
            return Status::Failure(ERROR_INVALID_WINDOW_HANDLE, "the menu closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Status::Failure(kTimedOut, "the menu's owner did not highlight the item");
}

// Only sends the request; the record disappears when the owner removes it.
Status DismissMenu(const MenuRecord& menu) {
    return Send(menu, {kMenuVerb, menu.id, kMenuDismiss});
}

}  // namespace layer
