// Tray icons, pointer and foreground (see win_shell.h).
#include "platform/calls/shell/win_shell.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/calls/classic_look/shell_painter.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/win_resource.h"
#include "platform/desktop/panel_tray.h"
#include "platform/desktop/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/window_pictures.h"

namespace {

struct TrayIcon {
    UINT message = 0;
    int icon = 0;
    std::string images;  // the icon's images, as IconImagesText names them
    std::string tip;     // UTF-8
    uint64_t added = 0;
    uint64_t pictures = 0;  // how often its picture was published
};

struct Tray {
    std::mutex lock;
    std::map<std::pair<HWND, UINT>, TrayIcon> icons;
};

Tray& Icons() {
    static layer::Lasting<Tray> tray;
    return *tray;
}

using layer::HandleText;

uint64_t HandleNumber(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

layer::Status Publish(HWND hwnd, UINT id, const TrayIcon& icon) {
    layer::TrayRecord record;
    record.window = HandleNumber(hwnd);
    record.id = id;
    record.icon = icon.icon;
    record.images = icon.images;
    record.tip = icon.tip;
    record.message = icon.message;
    record.added = icon.added;
    return layer::PublishTrayRecord(record);
}

// The icon as a tray shows it: its best image for the picture's size,
// centred over the panel's face.
void PaintTrayIcon(const std::vector<layer::IconImage>& images, layer::Picture& picture) {
    const int width = picture.width, height = picture.height;
    picture.pixels.assign(static_cast<size_t>(width) * height, layer::shell_colors::kFace);
    layer::Canvas canvas{picture.pixels.data(), width, height};
    int size = std::min(width, height);
    if (const layer::IconImage* image = layer::BestIconImage(images, size))
        layer::PaintIcon(canvas, (width - size) / 2, (height - size) / 2, *image, size);
}

// The notification area's icon size (SM_CXSMICON).
constexpr int kTraySize = 16;

// The icon as the tray shows it, its best small image over the panel's face,
// kept for `desk shot --tray`; an icon without images shows none.
void PublishTrayPicture(HWND hwnd, UINT id, TrayIcon& icon,
                        const std::vector<layer::IconImage>& images) {
    std::string key = layer::TrayPictureKey(HandleNumber(hwnd), id);
    const layer::IconImage* image = layer::BestIconImage(images, kTraySize);
    if (!image) {
        layer::UnpublishPicture(key);
        return;
    }
    layer::Picture picture;
    picture.window = key;
    picture.number = ++icon.pictures;
    picture.width = picture.height = kTraySize;
    PaintTrayIcon(images, picture);
    layer::PublishPicture(picture);
}

// Posts the panel's click to the icon's owner as the shell's callback
// message: wParam the icon's id, lParam the button's down then up.
layer::PanelClick ClickOf(HWND owner, UINT id, UINT message) {
    return [owner, id, message](bool right) {
        PostMessageA(owner, message, id, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN);
        PostMessageA(owner, message, id, right ? WM_RBUTTONUP : WM_LBUTTONUP);
    };
}

}  // namespace

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
    if (!data || message > NIM_DELETE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(data->hWnd, &pid) || pid != static_cast<DWORD>(::getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto key = std::make_pair(data->hWnd, data->uID);
    Tray& tray = Icons();
    std::lock_guard<std::mutex> guard(tray.lock);
    auto it = tray.icons.find(key);
    if ((message == NIM_ADD) == (it != tray.icons.end())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* verb = message == NIM_ADD ? "add" : message == NIM_MODIFY ? "modify" : "delete";
    if (message == NIM_DELETE) {
        TrayIcon gone = it->second;
        tray.icons.erase(it);
        layer::RemoveTrayRecord(HandleNumber(key.first), key.second);
        layer::UnpublishPicture(layer::TrayPictureKey(HandleNumber(key.first), key.second));
        layer::Journal("tray", {verb, HandleText(key.first), std::to_string(key.second),
                                std::to_string(gone.icon), gone.tip});
        layer::PanelIconRemoved(key.first, key.second);
        return TRUE;
    }
    TrayIcon& icon = tray.icons[key];
    if (message == NIM_ADD)
        icon.added = layer::MonotonicMicros();
    if (data->uFlags & NIF_MESSAGE)
        icon.message = data->uCallbackMessage;
    std::vector<layer::IconImage> images;
    if (data->uFlags & NIF_ICON) {
        icon.icon = layer::IconNumber(data->hIcon);
        images = layer::IconImages(data->hIcon);
        icon.images = layer::IconImagesText(images);
        // Before the record: whoever sees the icon finds its picture.
        PublishTrayPicture(key.first, key.second, icon, images);
    }
    if (data->uFlags & NIF_TIP) {
        size_t length = strnlen(data->szTip, sizeof data->szTip - 1);
        icon.tip =
            layer::WideToUtf8(layer::NarrowToWide(std::string_view(data->szTip, length), CP_ACP));
    }
    if (layer::Status s = Publish(key.first, key.second, icon); !s) {
        if (message == NIM_ADD) {
            // An icon nobody can see or click is not added.
            tray.icons.erase(key);
            layer::UnpublishPicture(layer::TrayPictureKey(HandleNumber(key.first), key.second));
            SetLastError(s.code());
            return FALSE;
        }
        // A modified icon keeps working; its record stays a step behind
        // (the store journaled why).
    }
    layer::Journal("tray", {verb, HandleText(key.first), std::to_string(key.second),
                            std::to_string(icon.icon), icon.tip});
    static std::once_flag painter;
    std::call_once(painter, [] { layer::SetPanelIconPainter(PaintTrayIcon); });
    layer::PanelIconShown(key.first, key.second, ClickOf(key.first, key.second, icon.message),
                          (data->uFlags & NIF_ICON) ? &images : nullptr,
                          (data->uFlags & NIF_TIP) ? &icon.tip : nullptr);
    return TRUE;
}

BOOL GetCursorPos(POINT* point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // On a display the pointer is the person's.
    if (layer::ScreenPointer(point))
        return TRUE;
    const layer::Machine& machine = layer::CurrentMachine();
    point->x = machine.settings().DesktopWidth() / 2;
    point->y = machine.settings().DesktopHeight() / 2;
    if (layer::Result<std::string> text = layer::ReadWholeFile(machine.CursorFile())) {
        long x = 0, y = 0;
        if (std::sscanf(text->c_str(), "%ld %ld", &x, &y) == 2) {
            point->x = static_cast<LONG>(x);
            point->y = static_cast<LONG>(y);
        }
    }
    return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}
