// A tray icon's run-state record (see tray_record.h).
#include "platform/machine/tray_record.h"

#include <algorithm>
#include <utility>

namespace layer {

namespace {

constexpr char kKind[] = "tray";

// The record's name within its kind is the window's handle as HandleNumberText writes it, a dash,
// then the icon's id, so two icons of one window with ids 1 and 2 get two separate records.
std::string RecordId(uint64_t window, uint32_t id) {
    return HandleNumberText(window) + "-" + std::to_string(id);
}

// Rebuilds a TrayRecord from the same field names PublishTrayRecord writes; id and message are
// narrowed to 32 bits and icon to int after ParseRecordNumber reads them.
TrayRecord FromRun(const RunRecord& r) {
    TrayRecord t;
    t.owner = r.Owner();
    t.window = ParseRecordNumber(r.Field("window"));
    t.id = static_cast<uint32_t>(ParseRecordNumber(r.Field("id")));
    t.icon = static_cast<int>(ParseRecordNumber(r.Field("icon")));
    t.images = r.Field("images");
    t.tip = r.Field("tip");
    t.message = static_cast<uint32_t>(ParseRecordNumber(r.Field("message")));
    t.added = ParseRecordNumber(r.Field("added"));
    return t;
}

}  // namespace

Status PublishTrayRecord(const TrayRecord& icon) {
    return PublishRunRecord(kKind, RecordId(icon.window, icon.id),
                            {{"window", HandleNumberText(icon.window)},
                             {"id", std::to_string(icon.id)},
                             {"icon", std::to_string(icon.icon)},
                             {"images", icon.images},
                             {"tip", icon.tip},
                             {"message", std::to_string(icon.message)},
                             {"added", std::to_string(icon.added)}});
}

void RemoveTrayRecord(uint64_t window, uint32_t id) {
    RemoveRecord(kKind, RecordId(window, id));
}

// The kind and a dot go before the record id, so a tray picture key reads "tray." followed by the
// handle text, a dash and the id.
std::string TrayPictureKey(uint64_t window, uint32_t id) {
    return std::string(kKind) + "." + RecordId(window, id);
}

// Sorted by the added time, smallest first, which gives the order in which the icons were added.
std::vector<TrayRecord> ListTrayRecords(const std::filesystem::path& machineFolder) {
    return ListTypedRecords(
        machineFolder, kKind, FromRun,
        [](const TrayRecord& a, const TrayRecord& b) { return a.added < b.added; });
}

std::optional<TrayRecord> FindTrayRecord(const std::filesystem::path& machineFolder,
                                         uint64_t window, uint32_t id) {
    // Every lookup lists and parses all tray records of the machine, then keeps the one whose
    // window and id both match.
    return FindTypedRecord(ListTrayRecords(machineFolder),
                           [&](const TrayRecord& t) { return t.window == window && t.id == id; });
}

}  // namespace layer
