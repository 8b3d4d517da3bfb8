// Run-state publishing and posting across processes (see window_publishing.h).
#include "platform/calls/user/window_publishing.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/calls/gdi/win_gdi.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/window_on_screen.h"
#include "platform/desktop/screen.h"
#include "platform/machine/machine.h"

namespace layer::window_table {

namespace fs = std::filesystem;

// The run-state record of a live top-level window of another process of this
// machine, for a handle that is not one of ours.
std::optional<WindowRecord> RemoteWindow(HWND hwnd) {
    int pid = PidOfHandle(hwnd);
    if (pid <= 0 || pid == ::getpid())
        return std::nullopt;
    auto record = layer::FindWindowRecord(layer::CurrentMachine().Folder(), HandleNumber(hwnd));
    if (record && record->owner.pid != pid)
        return std::nullopt;
    return record;
}

// Run state and journal are written only while the machine the window was
// published in is still this process's machine: a window outliving a test's
// temporary machine must not create a default machine on its way out.
bool InItsMachine(const Window& window) {
    std::error_code ec;
    return !window.machine.empty() && layer::DefaultMachineFolder() == window.machine &&
           fs::exists(layer::Machine::At(window.machine).SettingsFile(), ec);
}

// A failure is journaled by the store; a window that changes keeps working
// with its record a step behind, a window being made fails (CreateWindowEx).
Status Publish(const std::shared_ptr<Window>& window) {
    Table& t = Windows();
    std::lock_guard<std::mutex> order(t.publishLock);
    layer::WindowRecord record;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (window->destroying || !InItsMachine(*window))
            return layer::Status::Ok();
        record.handle = HandleNumber(window->handle);
        record.className = AnsiToUtf8(window->className);
        record.title = AnsiToUtf8(window->title);
        record.visible = window->visible;
        record.thread = window->thread;
    }
    Status published = layer::PublishWindowRecord(record);
    layer::WindowChangedOnScreen(window->handle);
    return published;
}

void Unpublish(const std::shared_ptr<Window>& window) {
    // What it painted goes with it (children and hidden windows paint too).
    layer::DropWindowPicture(window->handle);
    layer::WindowGoneFromScreen(window->handle);
    Table& t = Windows();
    std::lock_guard<std::mutex> order(t.publishLock);
    if (!InItsMachine(*window))
        return;
    layer::RemoveWindowRecord(HandleNumber(window->handle));
    std::string title;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        title = window->title;
    }
    layer::Journal("window", {"destroy", HandleText(window->handle), AnsiToUtf8(window->className),
                              AnsiToUtf8(title)});
}

// The oldest top-level window of another process of the machine that fits,
// through their run-state records (titles there are UTF-8); a record of a
// process that has gone is never listed.
HWND FindRemoteWindow(LPCSTR className, LPCSTR windowName) {
    std::string wantClass = className ? layer::LowerAscii(AnsiToUtf8(className)) : "";
    std::string wantTitle = windowName ? layer::LowerAscii(AnsiToUtf8(windowName)) : "";
    uintptr_t found = 0;
    for (const auto& r : layer::ListWindowRecords(layer::CurrentMachine().Folder())) {
        if (r.owner.pid == ::getpid())
            continue;
        if (className && layer::LowerAscii(r.className) != wantClass)
            continue;
        if (windowName && layer::LowerAscii(r.title) != wantTitle)
            continue;
        if (r.handle && (!found || r.handle < found))
            found = r.handle;
    }
    return reinterpret_cast<HWND>(found);
}

// A window posted to from another process: only messages whose parameters
// are plain numbers can cross; a pointer from another address space would
// be garbage here.
void ServePostRequest(const std::vector<std::string>& fields) {
    if (fields.size() != 4)
        return;
    auto number = [](const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); };
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(number(fields[0])));
    if (PidOfHandle(hwnd) != ::getpid())
        return;  // only our own windows: never pass a request on
    UINT message = static_cast<UINT>(number(fields[1]));
    if (message == WM_CREATE || message == WM_SETTEXT || message == WM_GETTEXT)
        return;
    PostMessageA(hwnd, message, static_cast<WPARAM>(number(fields[2])),
                 static_cast<LPARAM>(number(fields[3])));
}

}  // namespace layer::window_table
