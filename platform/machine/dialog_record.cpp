// An open dialog's run-state record (see dialog_record.h).
#include "platform/machine/dialog_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/base/fields.h"

namespace layer {

namespace {

// The record kind under which dialog records are published, listed and removed, each one keyed by
// its dialog's handle as text.
constexpr char kKind[] = "dialog";
// One field per control, control.000 onwards in the template's order:
// handle, id, class, left, top, right, bottom, visible, text (the text last:
// it alone may hold a tab).
constexpr char kControlPrefix[] = "control.";
// Eight fields come before the text: handle, id, class, the four rectangle numbers, and visible.
// Only what follows them counts as text, so tabs in the text do not shift the fixed fields.
constexpr size_t kControlParts = 8;

// The position is zero-padded to three digits so that the keys sort as strings in position order.
// Position 7 becomes "control.007", which sorts before "control.010".
std::string ControlKey(size_t position) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%03zu", kControlPrefix, position);
    return key;
}

// Reads four consecutive parts starting at `first` as left, top, right and bottom. atoi turns a
// non-numeric part into 0.
RecordRect RectFrom(const std::vector<std::string>& parts, size_t first) {
    return RecordRect{std::atoi(parts[first].c_str()), std::atoi(parts[first + 1].c_str()),
                      std::atoi(parts[first + 2].c_str()), std::atoi(parts[first + 3].c_str())};
}

DialogRecord FromRun(const RunRecord& r) {
    DialogRecord d;
    d.owner = r.Owner();
    d.handle = ParseRecordNumber(r.Field("handle"));
    d.title = r.Field("title");
    d.templateNumber = std::atoi(r.Field("template").c_str());
    d.font = r.Field("font");
    d.visible = r.Field("visible") == "yes";
    std::string rest;
    // The appended tab lets the fourth number end with a tab like the first three, so all four
    // count as leading fields and `rest` is left empty.
    auto rect = SplitLeadingFields(r.Field("rect") + "\t", 4, &rest);
    // A rect field that does not split into four numbers leaves the rectangle at its zero default.
    if (rect.size() == 4)
        d.rect = RectFrom(rect, 0);
    for (const auto& [key, value] : r.fields) {
        if (key.rfind(kControlPrefix, 0) != 0)
            continue;
        std::string text;
        auto parts = SplitLeadingFields(value, kControlParts, &text);
        // A control field with fewer than eight leading parts is dropped. The controls after it
        // still keep their relative order.
        if (parts.size() != kControlParts)
            continue;
        // Parts 3 to 6 are the rectangle and part 7 is "yes" or anything else for visibility. The
        // text comes from what SplitLeadingFields left after the eight parts.
        d.controls.push_back(ControlRecord{ParseRecordNumber(parts[0]), std::atoi(parts[1].c_str()),
                                           parts[2], RectFrom(parts, 3), parts[7] == "yes", text});
    }
    return d;  // the keys sort by position
}

}  // namespace

std::string RecordRect::Text() const {
    return std::to_string(left) + "\t" + std::to_string(top) + "\t" + std::to_string(right) + "\t" +
           std::to_string(bottom);
}

// The record's key is the dialog's handle as text, so publishing the same handle again replaces
// the earlier record instead of adding a second one.
Status PublishDialogRecord(const DialogRecord& dialog) {
    std::map<std::string, std::string> fields = {
        {"handle", HandleNumberText(dialog.handle)},
        {"title", dialog.title},
        {"template", std::to_string(dialog.templateNumber)},
        {"font", dialog.font},
        {"visible", YesNo(dialog.visible)},
        {"rect", dialog.rect.Text()}};
    for (size_t i = 0; i < dialog.controls.size(); ++i) {
        const ControlRecord& c = dialog.controls[i];
        // The control's text goes last because it alone may hold a tab. Each control's key comes
        // from its index, so the template order is kept on reading back.
        fields[ControlKey(i)] = HandleNumberText(c.handle) + "\t" + std::to_string(c.id) + "\t" +
                                c.kind + "\t" + c.rect.Text() + "\t" + YesNo(c.visible) + "\t" +
                                c.text;
    }
    return PublishRunRecord(kKind, HandleNumberText(dialog.handle), fields);
}

// Uses the same handle text as PublishDialogRecord, so it removes exactly the record that was
// published for that handle.
void RemoveDialogRecord(uint64_t handle) {
    RemoveRecord(kKind, HandleNumberText(handle));
}

std::vector<DialogRecord> ListDialogRecords(const std::filesystem::path& machineFolder) {
    return ListTypedRecords(
        machineFolder, kKind, FromRun, [](const DialogRecord& a, const DialogRecord& b) {
            // Orders by the owner's pid first and then by handle, so one process's dialogs are
            // listed together.
            return std::make_pair(a.owner.pid, a.handle) < std::make_pair(b.owner.pid, b.handle);
        });
}

std::optional<DialogRecord> FindDialogRecord(const std::filesystem::path& machineFolder,
                                             uint64_t handle) {
    // Builds the whole sorted list and returns the first dialog whose handle matches, or nothing
    // when none does.
    return FindTypedRecord(ListDialogRecords(machineFolder),
                           [&](const DialogRecord& d) { return d.handle == handle; });
}

}  // namespace layer
