// A top-level window's run-state record (see window_record.h).
#include "platform/machine/window_record.h"

#include <algorithm>
#include <utility>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/process_channel.h"

namespace layer {

namespace {

// Kind under which window records are published and listed; a record's name within it is the
// handle's text alone, so publishing the same handle again replaces the earlier record.
constexpr char kKind[] = "window";

// Reverses PublishWindowRecord's fields; visible is true only when the field's text is exactly
// "yes", so any other text reads as hidden.
WindowRecord FromRun(const RunRecord& r) {
    WindowRecord w;
    w.owner = r.Owner();
    w.handle = ParseRecordNumber(r.Field("handle"));
    w.className = r.Field("class");
    w.title = r.Field("title");
    w.visible = r.Field("visible") == "yes";
    w.thread = static_cast<uint32_t>(ParseRecordNumber(r.Field("thread")));
    return w;
}

}  // namespace

Status PublishWindowRecord(const WindowRecord& window) {
    return PublishRunRecord(kKind, HandleNumberText(window.handle),
                            {{"handle", HandleNumberText(window.handle)},
                             {"class", window.className},
                             {"title", window.title},
                             {"visible", YesNo(window.visible)},
                             {"thread", std::to_string(window.thread)}});
}

void RemoveWindowRecord(uint64_t handle) {
    RemoveRecord(kKind, HandleNumberText(handle));
}

std::vector<WindowRecord> ListWindowRecords(const std::filesystem::path& machineFolder) {
    return ListTypedRecords(
        machineFolder, kKind, FromRun, [](const WindowRecord& a, const WindowRecord& b) {
            // Pid is compared first and handle second, so one process's windows come out together,
            // in handle order.
            return std::make_pair(a.owner.pid, a.handle) < std::make_pair(b.owner.pid, b.handle);
        });
}

std::optional<WindowRecord> FindWindowRecord(const std::filesystem::path& machineFolder,
                                             uint64_t handle) {
    // Each lookup reads and sorts the machine's whole window list before matching the handle.
    return FindTypedRecord(ListWindowRecords(machineFolder),
                           [&](const WindowRecord& w) { return w.handle == handle; });
}

Status PostToWindow(const RecordOwner& owner, uint64_t window, uint32_t message, uint64_t wParam,
                    int64_t lParam) {
    // The post verb goes to the owner's channel, addressed by pid and start time, with the message
    // and both parameters as decimal text; any send failure is reported as
    // ERROR_INVALID_WINDOW_HANDLE carrying the send's own text.
    if (Status sent = SendRequest(owner.pid, owner.startTime,
                                  {kPostVerb, HandleNumberText(window), std::to_string(message),
                                   std::to_string(wParam), std::to_string(lParam)});
        !sent)
        return Status::Failure(ERROR_INVALID_WINDOW_HANDLE, sent.text());
    return Status::Ok();
}

}  // namespace layer
