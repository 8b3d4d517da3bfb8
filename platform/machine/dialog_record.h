// An open dialog's run-state record: the dialog and its controls as a person
// at the machine sees them (`desk dialog`): titles and texts, places on the
// screen, visibility, and the handles `desk press` posts to.
//
// Written when the dialog is made and whenever what it shows changes;
// removed when it goes or with the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/run_state.h"

namespace layer {

// A rectangle in screen pixels.
struct RecordRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const RecordRect&) const = default;
    // "left TAB top TAB right TAB bottom", as desk prints it.
    std::string Text() const;
};

struct ControlRecord {
    uint64_t handle = 0;
    int id = 0;        // -1 for a control without one
    std::string kind;  // "button", "static", "icon"
    RecordRect rect;
    bool visible = false;
    std::string text;  // UTF-8

    bool operator==(const ControlRecord&) const = default;
};

struct DialogRecord {
    RecordOwner owner;
    uint64_t handle = 0;
    std::string title;  // UTF-8
    int templateNumber = 0;
    std::string font;  // "POINTS TYPEFACE"
    bool visible = false;
    RecordRect rect;
    std::vector<ControlRecord> controls;  // in the template's order

    bool operator==(const DialogRecord&) const = default;
};

// Publishes (or replaces) the record of a dialog of this process.
Status PublishDialogRecord(const DialogRecord& dialog);
void RemoveDialogRecord(uint64_t handle);
// The machine's open dialogs, by owner and then by handle.
std::vector<DialogRecord> ListDialogRecords(const std::filesystem::path& machineFolder);
std::optional<DialogRecord> FindDialogRecord(const std::filesystem::path& machineFolder,
                                             uint64_t handle);

}  // namespace layer
