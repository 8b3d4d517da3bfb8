// The dialogs open in this process, by window handle: what each was made
// from, its controls, its icons, its end and the record it last published.
// Tested through win_dialog_test.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/machine/dialog_record.h"

namespace layer {

struct DialogControl {
    HWND hwnd;
    std::string kind;  // button, static or icon, as desk shows it
    DWORD style;
    bool pressed = false;  // BM_SETSTATE: held down; guarded by the table's lock
};

struct OpenDialog {
    HWND hwnd = nullptr;
    DLGPROC proc = nullptr;
    LPARAM param = 0;
    WORD number = 0;
    // A drawn "#32770" (CreateDrawnDialogWindow): its own procedure, no template.
    WNDPROC drawnProc = nullptr;
    std::string font;  // "POINTS TYPEFACE", UTF-8
    ShellFont paintFont;
    bool modal = false;
    std::vector<DialogControl> controls;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    // Guarded by the table's lock: EndDialog may come from another thread.
    bool ended = false;
    INT_PTR result = 0;
    // Where the record was published, and what it said last.
    std::filesystem::path machine;
    std::optional<DialogRecord> published;
};

// The table's lock, which also guards the fields of its dialogs marked so.
std::mutex& OpenDialogsLock();
void AddOpenDialog(HWND hwnd, std::shared_ptr<OpenDialog> dialog);
// The open dialog of that window; null for another window.
std::shared_ptr<OpenDialog> FindOpenDialog(HWND hwnd);
// Takes the dialog out of the table, ending a modal loop still waiting for
// it with what it has; null when it was not there.
std::shared_ptr<OpenDialog> TakeOpenDialog(HWND hwnd);
// The dialog's control of that window, or null; under the table's lock.
DialogControl* DialogControlOf(OpenDialog& dialog, HWND hwnd);

}  // namespace layer
