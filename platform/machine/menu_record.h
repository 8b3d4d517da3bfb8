// An open popup menu's run-state record: the menu a program shows with
// TrackPopupMenu, with its items, as a person at the machine would see it
// (`desk menu`): where it stands and how large it is drawn, each item's
// rectangle, which item is highlighted; and the requests that highlight or
// pick an item or dismiss the menu through the owner's process channel. The
// menu's picture is published under MenuPictureKey (window_pictures.h).
//
// Written when the menu opens and when its highlight moves, removed when it
// closes or with the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/run_state.h"

namespace layer {

// An item's place on the screen, in pixels; right and bottom exclusive.
struct MenuItemBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct MenuItemRecord {
    uint32_t command = 0;  // 0xFFFFFFFF for a popup's item
    // "enabled", "checked", "grayed", "disabled", "checked,grayed"...,
    // "separator" or "popup".
    std::string state;
    std::string text;
    MenuItemBox rect;

    // Whether it stands for a command (not a separator or a popup's item).
    bool HasCommand() const { return state != "separator" && state != "popup"; }
    // Whether a person can pick it (enabled or checked, nothing else).
    bool Pickable() const { return state == "enabled" || state == "checked"; }
};

struct MenuRecord {
    RecordOwner owner;
    std::string id;       // the owner's number for the open menu
    uint64_t window = 0;  // the owner window given to TrackPopupMenu
    int x = 0;
    int y = 0;
    int width = 0;  // the popup as drawn, its frame included
    int height = 0;
    int highlighted = -1;               // an item's position; -1 for none
    uint64_t opened = 0;                // monotonic microseconds
    std::vector<MenuItemRecord> items;  // in the menu's order
};

// The key of an open menu's picture (window_pictures.h): unique on the
// machine, since menu ids are only unique within their process.
std::string MenuPictureKey(int ownerPid, const std::string& id);

// Publishes (or replaces) the record of a menu this process has open.
Status PublishMenuRecord(const MenuRecord& menu);
void RemoveMenuRecord(const std::string& id);
// The machine's open menus, oldest first.
std::vector<MenuRecord> ListMenuRecords(const std::filesystem::path& machineFolder);

// The owner's channel: "menu" ID "pick" COMMAND, "menu" ID "highlight"
// POSITION, or "menu" ID "dismiss".
inline constexpr char kMenuVerb[] = "menu";
inline constexpr char kMenuPick[] = "pick";
inline constexpr char kMenuHighlight[] = "highlight";
inline constexpr char kMenuDismiss[] = "dismiss";
Status PickMenuItem(const MenuRecord& menu, uint32_t command);
// Asks the owner to highlight the item at `position` and waits (up to 5 s)
// until the record shows it, so that a picture taken next shows it too.
Status HighlightMenuItem(const std::filesystem::path& machineFolder, const MenuRecord& menu,
                         size_t position);
Status DismissMenu(const MenuRecord& menu);

}  // namespace layer
