// Dialogs from compiled-in templates (see win_dialog.h): their making, their
// window procedure and default handling, and the modal loop. The open ones
// are in open_dialogs.h, their keys in dialog_keys.h, their records in
// dialog_records.h.
#include "platform/calls/user/win_dialog.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/lasting.h"
#include "platform/calls/classic_look/dialog_painter.h"
#include "platform/calls/classic_look/window_frame.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/dialog_controls.h"
#include "platform/calls/user/dialog_keys.h"
#include "platform/calls/user/dialog_records.h"
#include "platform/calls/user/open_dialogs.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/machine/machine.h"

namespace {

constexpr char kDialogClass[] = "#32770";
constexpr char kButtonClass[] = "Button";
constexpr char kStaticClass[] = "Static";

// Filled by DialogTable constructors. It is read under the same lock by FindDialogResource, which
// copies a template out.
struct Templates {
    std::mutex lock;
    std::map<WORD, layer::DialogResource> dialogs;
};

Templates& TemplateTable() {
    static layer::Lasting<Templates> table;  // filled during static initialisation
    return *table;
}

// Template texts are UTF-8. A null text becomes an empty string rather than a null pointer.
std::string Utf8ToAnsi(const char* text) {
    return text ? layer::WideToNarrow(layer::Utf8ToWide(text), CP_ACP) : std::string();
}

// Out of the table and its record gone; a modal loop still waiting for it
// ends with what it has.
void Forget(HWND hwnd) {
    if (auto d = layer::TakeOpenDialog(hwnd))
        layer::UnpublishDialog(*d);
}

// For a dialog made from a template, the program's DLGPROC sees each message first. A nonzero
// answer counts as handled, except that WM_INITDIALOG's answer is always returned, since
// MakeDialog reads it as the focus request. Windows made with CreateDrawnDialogWindow hand every
// message to their own procedure.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // lpCreateParams points at the creator's local shared_ptr, valid only during
        // CreateWindowExA. AddOpenDialog keeps its own copy. Returning -1 makes creation fail.
        auto* made = static_cast<std::shared_ptr<layer::OpenDialog>*>(create->lpCreateParams);
        if (!made)
            return -1;  // "#32770" made by hand, without a template
        (*made)->hwnd = hwnd;
        layer::AddOpenDialog(hwnd, *made);
        if (WNDPROC drawn = (*made)->drawnProc)
            return drawn(hwnd, message, wParam, lParam);
        return 0;
    }
    auto d = layer::FindOpenDialog(hwnd);
    if (d && d->drawnProc) {
        if (message == WM_DESTROY)
            Forget(hwnd);  // it has no record: only the table's entry goes
        return d->drawnProc(hwnd, message, wParam, lParam);
    }
    INT_PTR answer = 0;
    if (d && d->proc)
        answer = d->proc(hwnd, message, wParam, lParam);
    if (message == WM_DESTROY) {
        Forget(hwnd);
        return 0;
    }
    if (message == WM_INITDIALOG || answer)
        return answer;
    return layer::DefaultDialogHandling(hwnd, message, wParam, lParam);
}

bool IsPressedImpl(HWND button) {
    // A button's dialog is its parent. The control list is read under the open-dialogs lock
    // because other threads change it.
    auto d = layer::FindOpenDialog(GetParent(button));
    if (!d)
        return false;
    std::lock_guard<std::mutex> guard(layer::OpenDialogsLock());
    layer::DialogControl* c = layer::DialogControlOf(*d, button);
    return c && c->pressed;
}

void SetPressedImpl(HWND button, bool pressed) {
    HWND dialog = GetParent(button);
    auto d = layer::FindOpenDialog(dialog);
    if (!d)
        return;
    {
        std::lock_guard<std::mutex> guard(layer::OpenDialogsLock());
        layer::DialogControl* c = layer::DialogControlOf(*d, button);
        if (!c || c->pressed == pressed)
            return;
        c->pressed = pressed;
    }
    // Controls are drawn by the dialog's own WM_PAINT, so a change of state repaints the dialog.
    // It is invalidated only when the state changed, and outside the lock.
    InvalidateRect(dialog, nullptr, FALSE);
}

// What the dialog's default paint needs of its controls, read under the lock.
std::vector<layer::PaintedControl> ControlsToPaint(layer::OpenDialog& d) {
    std::lock_guard<std::mutex> guard(layer::OpenDialogsLock());
    std::vector<layer::PaintedControl> controls;
    // Only visible controls are copied, so painting runs without the lock held. An empty result
    // makes WM_PAINT only validate.
    for (const layer::DialogControl& c : d.controls) {
        if (IsWindowVisible(c.hwnd))
            controls.push_back({c.hwnd, c.kind, c.style, c.pressed});
    }
    return controls;
}

void RegisterClasses() {
    static std::once_flag once;
    // Registered once per process. MakeDialog and CreateDrawnDialogWindow both call this before
    // creating a "#32770" window.
    std::call_once(once, [] {
        const std::pair<const char*, WNDPROC> classes[] = {{kDialogClass, DialogWindowProc},
                                                           {kButtonClass, layer::ButtonProc},
                                                           {kStaticClass, layer::StaticProc}};
        for (const auto& [name, proc] : classes) {
            WNDCLASSA c{};
            c.lpfnWndProc = proc;
            c.lpszClassName = name;
            RegisterClassA(&c);
        }
    });
}

std::string KindOf(const char* className, DWORD style) {
    std::string name = layer::LowerAscii(className ? className : "");
    // The low five style bits hold a static's type. "Static" with SS_ICON | WS_VISIBLE gives
    // "icon", and "BUTTON" gives "button".
    if (name == "static" && (style & 0x1F) == SS_ICON)
        return "icon";
    return name;
}

// A dialog being made whose record cannot be published is not made: nobody
// could see or press it. False (and the dialog gone) then.
bool Published(HWND hwnd, layer::OpenDialog& d) {
    layer::Status s = layer::PublishDialog(d);
    if (s)
        return true;
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    // The error is set after DestroyWindow, so destroying the window cannot overwrite the
    // publishing error.
    SetLastError(s.code());
    return false;
}

HWND MakeDialog(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param,
                bool modal) {
    RegisterClasses();
    layer::DialogResource t;
    // Only numeric template names (MAKEINTRESOURCE) are looked up. A string name fails like an
    // unknown number.
    if (!name || !IS_INTRESOURCE(name) ||
        !layer::FindDialogResource(static_cast<WORD>(reinterpret_cast<uintptr_t>(name)), &t)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    RECT ownerRect;
    if (owner && !GetWindowRect(owner, &ownerRect))
        return nullptr;  // not a window of this process
    // Shown once initialised, as the platform does, so WM_INITDIALOG can
    // move and fill it first.
    DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
    DWORD exStyle = t.exStyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
    RECT in = layer::FrameInsets(style, exStyle);
    // Dialog units become two pixels each. A template at x=10, y=5 starts at (20, 10), in the
    // owner's client area unless DS_ABSALIGN is set. With cx=206 and cy=30 the client area is 412
    // x 60, and the frame insets are added to that.
    POINT at{t.x * 2, t.y * 2};
    if (owner && !(t.style & DS_ABSALIGN))
        ClientToScreen(owner, &at);

    auto d = std::make_shared<layer::OpenDialog>();
    d->proc = proc;
    d->param = param;
    d->number = t.number;
    d->font = std::to_string(t.pointSize) + " " + (t.typeface ? t.typeface : "");
    d->paintFont = layer::DialogFont(t.pointSize, t.typeface ? t.typeface : "");
    d->modal = modal;
    d->machine = layer::CurrentMachine().Folder();
    // The address of `d` goes in as the creation parameter. DialogWindowProc's WM_CREATE reads it
    // back as a shared_ptr pointer.
    HWND hwnd = CreateWindowExA(exStyle, kDialogClass, Utf8ToAnsi(t.caption).c_str(), style, at.x,
                                at.y, t.cx * 2 + in.left + in.right, t.cy * 2 + in.top + in.bottom,
                                owner, nullptr, instance, &d);
    if (!hwnd)
        return nullptr;
    HWND firstTab = nullptr;
    for (const auto& item : t.items) {
        DWORD itemStyle = item.style | WS_CHILD;
        HWND c = CreateWindowExA(item.exStyle, item.className, Utf8ToAnsi(item.text).c_str(),
                                 itemStyle, item.x * 2, item.y * 2, item.cx * 2, item.cy * 2, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), instance,
                                 nullptr);
        // One control that fails destroys the whole dialog. The control's error code survives
        // DestroyWindow.
        if (!c) {
            DWORD error = GetLastError();
            DestroyWindow(hwnd);
            SetLastError(error);
            return nullptr;
        }
        d->controls.push_back(
            layer::DialogControl{c, KindOf(item.className, itemStyle), itemStyle});
        // WM_INITDIALOG's wParam is the first control that is tab-stop, visible and enabled, or
        // null if there is none.
        if (!firstTab && (itemStyle & WS_TABSTOP) && (itemStyle & WS_VISIBLE) &&
            !(itemStyle & WS_DISABLED))
            firstTab = c;
    }
    // Published before WM_INITDIALOG with its controls, and again below after the procedure may
    // have moved, filled or shown it. Either failure destroys the dialog.
    if (!Published(hwnd, *d))
        return nullptr;
    LRESULT focusIt = SendMessageA(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param);
    if (!IsWindow(hwnd))
        return nullptr;  // it destroyed itself while being initialised
    if (focusIt && firstTab && IsWindow(firstTab))
        SetFocus(firstTab);
    if (t.style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOWNORMAL);
    if (!Published(hwnd, *d))
        return nullptr;
    return hwnd;
}

// Read under the lock because EndDialog may set these from another thread.
bool Ended(const layer::OpenDialog& d, INT_PTR* result) {
    std::lock_guard<std::mutex> guard(layer::OpenDialogsLock());
    *result = d.result;
    return d.ended;
}

bool IsOwnChild(HWND dialog, HWND hwnd) {
    // Walks up the parents while the windows are children. The dialog itself counts as its own.
    for (HWND up = hwnd; up; up = GetParent(up)) {
        if (up == dialog)
            return true;
        if (!(layer::WindowStyle(up) & WS_CHILD))
            return false;  // an owned top-level window is not part of the dialog
    }
    return false;
}

}  // namespace

namespace layer {

bool IsButtonPressed(HWND button) {
    return IsPressedImpl(button);
}

void SetButtonPressed(HWND button, bool pressed) {
    SetPressedImpl(button, pressed);
}

DialogTable::DialogTable(std::vector<DialogResource> dialogs) {
    Templates& t = TemplateTable();
    std::lock_guard<std::mutex> guard(t.lock);
    for (DialogResource& dialog : dialogs) {
        WORD number = dialog.number;
        t.dialogs.insert_or_assign(number, std::move(dialog));
    }
}

bool FindDialogResource(WORD number, DialogResource* dialog) {
    Templates& t = TemplateTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.dialogs.find(number);
    if (it == t.dialogs.end())
        return false;
    *dialog = it->second;
    return true;
}

LRESULT DefaultDialogHandling(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(hwnd, IDCANCEL);
            // A present but disabled Cancel button ignores the close. With no Cancel control,
            // IDCANCEL is still sent, with a null lParam.
            if (cancel && !IsEnabledWindow(cancel))
                return 0;
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case WM_SYSCOMMAND:
            // The low four bits of a system command are masked off before comparing with SC_CLOSE.
            if ((wParam & 0xFFF0) == SC_CLOSE)
                SendMessageA(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_KEYDOWN:
            DialogKey(hwnd, wParam);
            return 0;
        case WM_SETTEXT: {
            LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
            // Republished so that the record carries the new title.
            RepublishDialog(hwnd);
            return result;
        }
        case WM_PAINT: {
            // The face and the controls; a paint after a move is also when
            // the record's rectangles are brought up to date.
            // A dialog with nothing to draw only validates: its face is what
            // a window's raster starts with, and BeginPaint erases nothing,
            // so what its procedure drew stays (and no second picture of it
            // is taken).
            auto d = layer::FindOpenDialog(hwnd);
            std::vector<layer::PaintedControl> controls;
            if (d)
                controls = ControlsToPaint(*d);
            PAINTSTRUCT paint;
            if (controls.empty()) {
                DefWindowProcA(hwnd, message, wParam, lParam);
            } else if (HDC hdc = BeginPaint(hwnd, &paint)) {
                layer::PaintDialog(hwnd, hdc, controls, d->paintFont);
                EndPaint(hwnd, &paint);
            }
            RepublishDialog(hwnd);
            return 0;
        }
        case WM_SETICON: {
            auto d = layer::FindOpenDialog(hwnd);
            if (!d)
                return 0;
            // ICON_SMALL fills the small slot; any other wParam fills the big one. The previous
            // icon of that slot is the result.
            HICON& slot = wParam == ICON_SMALL ? d->smallIcon : d->bigIcon;
            HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            // The caption shows the small icon, else the big one made small.
            layer::SetCaptionIcon(hwnd, d->smallIcon ? d->smallIcon : d->bigIcon);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ICONERASEBKGND:
        case WM_QUERYDRAGICON:
        // Commands the procedure left alone are swallowed and do not reach DefWindowProcA.
        case WM_COMMAND:
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace layer

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return MakeDialog(instance, name, owner, proc, param, false);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    HWND hwnd = MakeDialog(instance, name, owner, proc, param, true);
    if (!hwnd)
        return -1;
    auto d = layer::FindOpenDialog(hwnd);
    if (!d)
        return -1;
    // Only an owner that was enabled is disabled, and enabled again afterwards. An owner that was
    // already disabled stays that way.
    bool reenable = owner && IsWindowEnabled(owner);
    if (reenable)
        EnableWindow(owner, FALSE);
    INT_PTR result = 0;
    while (!Ended(*d, &result)) {
        MSG message;
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // 0 is WM_QUIT: its exit code is posted again for the caller's loop. -1 is a failed
        // GetMessageA. Either ends the dialog with IDCANCEL.
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));
            result = IDCANCEL;
            break;
        }
        // IsDialogMessageA dispatches everything meant for the dialog itself. Only other windows'
        // messages are translated and dispatched here.
        if (!IsDialogMessageA(hwnd, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // The owner is enabled again before the dialog goes, so it gets the
    // focus back as on the platform.
    if (reenable && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    return result;
}

HWND layer::CreateDrawnDialogWindow(DWORD exStyle, LPCSTR title, DWORD style, const RECT& rect,
                                    HWND owner, WNDPROC proc) {
    RegisterClasses();
    auto d = std::make_shared<layer::OpenDialog>();
    d->drawnProc = proc;
    // `d` lives only until this returns. WM_CREATE copies it into the open-dialog table, and it is
    // the only record such a window has.
    return CreateWindowExA(exStyle, kDialogClass, title, style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, owner, nullptr, nullptr,
                           &d);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto d = layer::FindOpenDialog(dialog);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(layer::OpenDialogsLock());
        d->ended = true;
        d->result = result;
    }
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    // A modeless dialog is only hidden. A modal loop on another thread is woken by a WM_NULL so
    // that it rechecks Ended. On its own thread, the loop sees the end once the current dispatch
    // returns.
    if (!d->modal)
        ShowWindow(dialog, SW_HIDE);
    else if (thread != static_cast<DWORD>(::gettid()))
        PostMessageA(dialog, WM_NULL, 0, 0);  // wakes its loop to see the end
    return TRUE;
}

BOOL IsDialogMessageA(HWND dialog, LPMSG message) {
    // Messages for windows outside the dialog are refused, and the caller dispatches them.
    if (!dialog || !message || !message->hwnd || !IsOwnChild(dialog, message->hwnd))
        return FALSE;
    // Return, Escape, Tab and Space go to the dialog's key handling instead of to the focused
    // control. Every other message of the dialog is dispatched here and counts as handled.
    if (message->message == WM_KEYDOWN &&
        (message->wParam == VK_RETURN || message->wParam == VK_ESCAPE ||
         message->wParam == VK_TAB || message->wParam == VK_SPACE)) {
        layer::DialogKey(dialog, message->wParam);
        return TRUE;
    }
    DispatchMessageA(message);
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
    HWND control = GetDlgItem(dialog, id);
    // With no such control, a buffer with room is emptied so the caller never reads stale text.
    if (!control) {
        if (text && maxCount > 0)
            text[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, text, maxCount));
}
