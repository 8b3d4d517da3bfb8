// Device contexts and the objects selected into them (see win_gdi.h): window
// contexts draw into the window's raster, whose pictures go to the run state
// (window_pictures.h); memory contexts draw into their bitmap.
#include "platform/calls/gdi/win_gdi.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/calls/classic_look/window_frame.h"
#include "platform/calls/gdi/gdi_objects.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/window_on_screen.h"
#include "platform/desktop/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"

namespace {

namespace fs = std::filesystem;

using layer::HandleText;
using layer::gdi::Context;
using layer::gdi::Gdi;
using layer::gdi::kBlack;
using layer::gdi::Kind;
using layer::gdi::kMaxPixels;
using layer::gdi::LockedContext;
using layer::gdi::Object;
using layer::gdi::Surface;
using layer::gdi::Table;
using layer::gdi::WindowRaster;

// A picture goes to the machine its window was first drawn in, and only
// while that is still this process's machine (a test's temporary machine
// may have gone).
bool InMachine(const fs::path& machine) {
    // With the error code, fs::exists does not throw, and a failed check counts as absent.
    std::error_code ec;
    return !machine.empty() && layer::DefaultMachineFolder() == machine &&
           fs::exists(layer::Machine::At(machine).SettingsFile(), ec);
}

// The window's raster, made or resized to its client area (what was drawn
// keeps its place; new parts show the dialog face).
std::shared_ptr<Surface> RasterOf(Gdi& g, HWND hwnd, int width, int height) {
    // operator[] makes an empty raster on a window's first context.
    WindowRaster& r = g.windows[hwnd];
    // Set once and never updated, so later pictures follow the machine current at the window's
    // first draw.
    if (r.machine.empty())
        r.machine = layer::DefaultMachineFolder();
    if (!r.surface || r.surface->width != width || r.surface->height != height) {
        auto fresh = std::make_shared<Surface>(width, height, false, layer::kFaceColor);
        if (r.surface) {
            // Copies the overlap of the old and new sizes. For example, 100×50 resized to 120×40
            // keeps the top-left 100×40, and the new 20 columns show the face colour.
            for (int y = 0; y < std::min(height, r.surface->height); ++y) {
                for (int x = 0; x < std::min(width, r.surface->width); ++x)
                    fresh->Put(x, y, r.surface->Get(x, y));
            }
        }
        // Contexts still holding the old surface keep drawing on it, and that drawing does not
        // reach the new raster.
        r.surface = std::move(fresh);
    }
    return r.surface;
}

// Rasters of windows that have gone since, and their published pictures.
void DropGoneWindows() {
    // Handles are copied under the lock and checked after it is released, because
    // DropWindowPicture takes the same lock.
    std::vector<HWND> known;
    {
        Gdi& g = Table();
        std::lock_guard<std::mutex> guard(g.lock);
        for (const auto& [hwnd, raster] : g.windows)
            known.push_back(hwnd);
    }
    // IsWindow may change the last error, so the caller's value is put back.
    DWORD error = GetLastError();
    for (HWND hwnd : known) {
        if (!IsWindow(hwnd))
            layer::DropWindowPicture(hwnd);
    }
    SetLastError(error);
}

// Ends a window's context: what the window shows becomes its last painted
// picture.
int ReleaseWindowContext(HWND hwnd, HDC hdc) {
    Gdi& g = Table();
    // publishLock comes before the table lock, as in DropWindowPicture. This keeps one window's
    // pictures in paint-number order and stops a drop from interleaving with a publish.
    std::lock_guard<std::mutex> order(g.publishLock);
    layer::Picture picture;
    fs::path machine;
    {
        LockedContext c(hdc);
        // A bad handle, a memory context or another window's context returns 0, and the context
        // stays alive.
        if (!c || c->memory || c->window != hwnd)
            return 0;
        g.DropContext(reinterpret_cast<uintptr_t>(hdc));
        if (!hwnd)
            return 1;  // the screen keeps nothing
        auto it = g.windows.find(hwnd);
        if (it == g.windows.end())
            return 1;
        WindowRaster& r = it->second;
        picture.window = HandleText(hwnd);
        // Paint numbers start at 1 and grow by one with each release.
        picture.number = ++r.paints;
        picture.width = r.surface->width;
        picture.height = r.surface->height;
        // Copied under the lock, so drawing after the release cannot change the picture.
        picture.pixels = r.surface->pixels;
        machine = r.machine;
    }
    // Published outside the table lock but still under publishLock.
    if (InMachine(machine)) {
        layer::ServeWholeWindowPictures();
        layer::WindowPaintedOnScreen(hwnd, picture);
        layer::PublishPicture(picture);
    }
    return 1;
}

}  // namespace

// ---- device contexts ----

HDC GetDC(HWND hwnd) {
    Context c;
    if (hwnd) {
        RECT client;
        if (!GetClientRect(hwnd, &client))
            return nullptr;
        DropGoneWindows();
        Gdi& g = Table();
        std::lock_guard<std::mutex> guard(g.lock);
        c.window = hwnd;
        // A negative client width or height becomes 0.
        c.windowSurface = RasterOf(g, hwnd, std::max<LONG>(client.right - client.left, 0),
                                   std::max<LONG>(client.bottom - client.top, 0));
        return g.NewContext(std::move(c));
    }
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.NewContext(std::move(c));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    return ReleaseWindowContext(hwnd, hdc);
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zeroed before the window is checked, so a failed call leaves the struct blank.
    std::memset(paint, 0, sizeof *paint);
    RECT client;
    if (!hwnd || !GetClientRect(hwnd, &client))
        return nullptr;
    HDC hdc = GetDC(hwnd);
    if (!hdc)
        return nullptr;
    layer::ValidateWindow(hwnd);
    paint->hdc = hdc;
    paint->fErase = FALSE;
    paint->rcPaint = client;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    // A null paint or a refused release is ignored.
    if (paint)
        ReleaseWindowContext(hwnd, paint->hdc);
    return TRUE;  // as on the platform, always
}

HDC CreateCompatibleDC(HDC hdc) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    // A null hdc is accepted; only a non-null unknown handle fails.
    if (hdc && !g.FindContext(hdc))
        return nullptr;
    Context c;
    c.memory = true;
    return g.NewContext(std::move(c));
}

BOOL DeleteDC(HDC hdc) {
    LockedContext c(hdc);
    if (!c || !c->memory)
        return FALSE;  // a window's context goes back with ReleaseDC
    c.table().DropContext(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

// ---- bitmaps and the objects of a context ----

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    LockedContext c(hdc);
    if (!c)
        return nullptr;
    if (width <= 0 || height <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Multiplied in 64 bits to avoid int overflow. 8192×8192 equals kMaxPixels and is allowed,
    // while 8193×8192 is refused.
    if (static_cast<int64_t>(width) * height > kMaxPixels) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Gdi& g = c.table();
    // Only a memory context's selected bitmap can make the result monochrome; window and screen
    // contexts give colour.
    bool mono = c->memory && g.objects.at(c->bitmap).surface->mono;
    Object bitmap(Kind::kBitmap);
    bitmap.surface = std::make_shared<Surface>(width, height, mono, kBlack);
    return reinterpret_cast<HBITMAP>(g.Add(std::move(bitmap)));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    LockedContext c(hdc);
    if (!c)
        return nullptr;
    Gdi& g = c.table();
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Object& o = it->second;
    uintptr_t* slot = o.kind == Kind::kBrush ? &c->brush
                      : o.kind == Kind::kPen ? &c->pen
                                             : &c->bitmap;
    if (o.kind == Kind::kBitmap) {
        if (!c->memory)
            return nullptr;  // a window's context draws on the window only
        // A stock bitmap may sit in many contexts at once, and reselecting the bitmap a context
        // already holds is allowed.
        if (o.selections > 0 && *slot != it->first && !o.stock)
            return nullptr;  // a bitmap is in one context at a time
    }
    uintptr_t previous = *slot;
    // The previous handle is still in the table, because DeleteObject refuses any object with
    // selections. Reselecting the same object leaves its count unchanged.
    --g.objects.at(previous).selections;
    ++o.selections;
    *slot = it->first;
    return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it == g.objects.end())
        return FALSE;
    // Stock objects report success but are kept.
    if (it->second.stock)
        return TRUE;
    if (it->second.selections > 0)
        return FALSE;
    g.objects.erase(it);
    return TRUE;
}

namespace layer {

bool PaintOnContext(HDC hdc, const std::function<void(Canvas&)>& paint) {
    gdi::LockedContext c(hdc);
    Surface* s = c ? c.surface() : nullptr;
    // Refuses monochrome surfaces because the canvas writes pixels directly, bypassing Put's
    // black-or-white rounding.
    if (!s || s->mono)
        return false;
    Canvas canvas{s->pixels.data(), s->width, s->height};
    // paint runs with the table lock held, so it must not make drawing calls on any context.
    paint(canvas);
    return true;
}

std::optional<Picture> PictureOf(HDC hdc) {
    gdi::LockedContext c(hdc);
    Surface* s = c ? c.surface() : nullptr;
    if (!s)
        return std::nullopt;
    Picture p;
    // The screen has no surface, so an empty window name here means a memory context.
    p.window = c->window ? HandleText(c->window) : std::string();
    p.pid = ::getpid();
    p.width = s->width;
    p.height = s->height;
    p.pixels = s->pixels;
    return p;
}

void DropWindowPicture(HWND hwnd) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> order(g.publishLock);
    fs::path machine;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        auto it = g.windows.find(hwnd);
        if (it == g.windows.end())
            return;
        machine = it->second.machine;
        g.windows.erase(it);
    }
    // The raster is already gone, so only a still-current machine's run state is touched.
    if (InMachine(machine))
        UnpublishPicture(HandleText(hwnd));
}

}  // namespace layer
