// An open dialog's run-state record (see dialog_records.h): its texts in
// UTF-8, its and its controls' places in screen pixels.
#include "platform/calls/user/dialog_records.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/user/dialog_controls.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/machine/machine.h"

namespace layer {

namespace {

std::string AnsiToUtf8(const std::string& text) {
    return WideToUtf8(NarrowToWide(text, CP_ACP));
}

std::string TextOf(HWND hwnd) {
    char text[1024];
    int n = GetWindowTextA(hwnd, text, sizeof text);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// A dialog outliving a test's temporary machine must not write into (or
// create) another one on its way out, as windows do.
bool InItsMachine(const OpenDialog& d) {
    std::error_code ec;
    return !d.machine.empty() && DefaultMachineFolder() == d.machine &&
           std::filesystem::exists(Machine::At(d.machine).SettingsFile(), ec);
}

RecordRect RectOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return RecordRect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                      static_cast<int>(r.bottom)};
}

uint64_t HandleNumber(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

}  // namespace

Status PublishDialog(OpenDialog& d) {
    if (!InItsMachine(d))
        return Status::Ok();
    DialogRecord record;
    record.handle = HandleNumber(d.hwnd);
    record.title = AnsiToUtf8(TextOf(d.hwnd));
    record.templateNumber = d.number;
    record.font = d.font;
    record.visible = IsWindowVisible(d.hwnd);
    record.rect = RectOf(d.hwnd);
    for (const DialogControl& c : d.controls) {
        if (!IsWindow(c.hwnd))
            continue;
        record.controls.push_back(ControlRecord{HandleNumber(c.hwnd), GetDlgCtrlID(c.hwnd), c.kind,
                                                RectOf(c.hwnd), IsWindowVisible(c.hwnd) != FALSE,
                                                AnsiToUtf8(TextOf(c.hwnd))});
    }
    if (d.published == record)
        return Status::Ok();
    if (Status s = PublishDialogRecord(record); !s)
        return s;
    d.published = std::move(record);
    return Status::Ok();
}

void UnpublishDialog(const OpenDialog& d) {
    if (InItsMachine(d))
        RemoveDialogRecord(HandleNumber(d.hwnd));
}

// Asked by the controls after a change (dialog_controls.h).
void RepublishDialog(HWND dialog) {
    if (auto d = FindOpenDialog(dialog))
        PublishDialog(*d).Ignore();  // journaled; tried again at the next change
}

}  // namespace layer
