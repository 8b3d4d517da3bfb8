// An open popup menu's run-state record: the menu a program shows with
// TrackPopupMenu, with its items, as a person at the machine would see it
// (`desk menu`), and the requests that pick an item or dismiss the menu
// through the owner's process channel.
//
// Written when the menu opens, removed when it closes or with the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/run_state.h"
#include "platform/status.h"

namespace layer {

struct MenuItemRecord {
    uint32_t command = 0;  // 0xFFFFFFFF for a popup's item
    // "enabled", "checked", "grayed", "disabled", "checked,grayed"...,
    // "separator" or "popup".
    std::string state;
    std::string text;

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
    uint64_t opened = 0;                // monotonic microseconds
    std::vector<MenuItemRecord> items;  // in the menu's order
};

// Publishes (or replaces) the record of a menu this process has open.
Status PublishMenuRecord(const MenuRecord& menu);
void RemoveMenuRecord(const std::string& id);
// The machine's open menus, oldest first.
std::vector<MenuRecord> ListMenuRecords(const std::filesystem::path& machineFolder);

// The owner's channel: "menu" ID "pick" COMMAND, or "menu" ID "dismiss".
inline constexpr char kMenuVerb[] = "menu";
inline constexpr char kMenuPick[] = "pick";
inline constexpr char kMenuDismiss[] = "dismiss";
Status PickMenuItem(const MenuRecord& menu, uint32_t command);
Status DismissMenu(const MenuRecord& menu);

}  // namespace layer
