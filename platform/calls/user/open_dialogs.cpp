// The dialogs open in this process (see open_dialogs.h).
#include "platform/calls/user/open_dialogs.h"

#include <unordered_map>

#include "platform/base/lasting.h"

namespace layer {

namespace {

struct OpenDialogs {
    std::mutex lock;
    // Shared pointers let a caller keep a dialog it found after TakeOpenDialog has removed it from
    // the table.
    std::unordered_map<HWND, std::shared_ptr<OpenDialog>> dialogs;
};

OpenDialogs& Dialogs() {
    static Lasting<OpenDialogs> open;
    return *open;
}

}  // namespace

// Callers take this lock to read or change the fields marked guarded, such as a control's pressed
// flag and a dialog's ended flag.
std::mutex& OpenDialogsLock() {
    return Dialogs().lock;
}

void AddOpenDialog(HWND hwnd, std::shared_ptr<OpenDialog> dialog) {
    OpenDialogs& open = Dialogs();
    std::lock_guard<std::mutex> guard(open.lock);
    // A second dialog for the same handle replaces the first.
    open.dialogs[hwnd] = std::move(dialog);
}

std::shared_ptr<OpenDialog> FindOpenDialog(HWND hwnd) {
    OpenDialogs& open = Dialogs();
    std::lock_guard<std::mutex> guard(open.lock);
    auto it = open.dialogs.find(hwnd);
    return it == open.dialogs.end() ? nullptr : it->second;
}

std::shared_ptr<OpenDialog> TakeOpenDialog(HWND hwnd) {
    OpenDialogs& open = Dialogs();
    std::lock_guard<std::mutex> guard(open.lock);
    auto it = open.dialogs.find(hwnd);
    if (it == open.dialogs.end())
        return nullptr;
    std::shared_ptr<OpenDialog> d = std::move(it->second);
    open.dialogs.erase(it);
    // Marked ended while the lock is still held, since that flag is guarded by it.
    d->ended = true;
    return d;
}

DialogControl* DialogControlOf(OpenDialog& dialog, HWND hwnd) {
    // A plain scan with no locking of its own; the caller holds OpenDialogsLock.
    for (DialogControl& c : dialog.controls) {
        if (c.hwnd == hwnd)
            return &c;
    }
    return nullptr;
}

}  // namespace layer
