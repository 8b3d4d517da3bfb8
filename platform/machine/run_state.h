// Run state: what a running program shows to the rest of the machine (its
// windows, tray icons, open menus, message boxes, dialogs, pictures), kept
// where the platform keeps it in the window manager and the shell. Here each
// is one small `key=value` file in the machine's run/ folder, named
// KIND.PID.ID and naming its owner by pid and start time, so that a record
// of a process that has gone (or whose pid was reused) is recognised as
// stale and removed by the next reader.
//
// This is the generic store; the typed records (window_record.h,
// tray_record.h, ...) are what the layer, desk and tests use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace layer {

// The process a record belongs to.
struct RecordOwner {
    int pid = 0;
    uint64_t startTime = 0;

    bool operator==(const RecordOwner&) const = default;
};

struct RunRecord {
    std::string kind;
    std::string id;
    int pid = 0;
    uint64_t startTime = 0;
    std::map<std::string, std::string> fields;

    RecordOwner Owner() const { return RecordOwner{pid, startTime}; }
    // A field's value, empty when the record has none.
    std::string Field(const std::string& name) const;
};

uint64_t ProcessStartTime(int pid);  // 0 when the process is gone or a zombie
bool IsOwnerAlive(int pid, uint64_t startTime);
// This process as a record's owner.
RecordOwner ThisProcess();

// Publishes (or replaces) this process's record KIND/ID in the current
// machine. Fails when the run folder cannot be made or written, and journals
// the failure (run_state TAB unpublished TAB KIND TAB ID TAB WHY).
Status PublishRunRecord(std::string_view kind, std::string_view id,
                        const std::map<std::string, std::string>& fields);
// Removes this process's record KIND/ID; one that is not there is no error.
void RemoveRecord(std::string_view kind, std::string_view id);
// Live records of a kind (every kind when empty), stale ones removed on the way.
std::vector<RunRecord> ListRecords(const std::filesystem::path& machineFolder,
                                   std::string_view kind);

// What every typed record unit does to list and find its kind: the live
// records of `kind` made typed by `fromRun`, in the order `before` gives
// (stable: records it does not order keep the run folder's order).
template <typename FromRun, typename Before>
auto ListTypedRecords(const std::filesystem::path& machineFolder, std::string_view kind,
                      FromRun fromRun, Before before) {
    std::vector<decltype(fromRun(std::declval<const RunRecord&>()))> typed;
    for (const RunRecord& r : ListRecords(machineFolder, kind))
        typed.push_back(fromRun(r));
    std::stable_sort(typed.begin(), typed.end(), before);
    return typed;
}

// The first of `records` that `match` accepts.
template <typename T, typename Match>
std::optional<T> FindTypedRecord(std::vector<T> records, Match match) {
    for (T& r : records)
        if (match(r))
            return std::move(r);
    return std::nullopt;
}

// Text forms the typed records share: a window handle as "0x..." and back
// (0 for anything else), a whole number, and yes/no.
std::string HandleNumberText(uint64_t handle);
uint64_t ParseRecordNumber(const std::string& text);
inline const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace layer
