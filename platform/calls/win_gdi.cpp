// Drawing (see win_gdi.h): drawing objects and device contexts in one table
// under one lock, surfaces as plain pixel vectors, and the window rasters
// whose pictures go to the run state (window_pictures.h).
#include "platform/calls/win_gdi.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/calls/bitmap_font.h"
#include "platform/calls/win_codepage.h"
#include "platform/linux/text_faces.h"
#include "platform/calls/win_locale.h"
#include "platform/machine/machine.h"
#include "platform/calls/win_resource.h"
#include "platform/machine/window_pictures.h"

namespace {

namespace fs = std::filesystem;

// Colours here are kept without the top byte: every setter masks with 0x00FFFFFF, so these two and
// the masked values compare directly.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
// Beyond this a bitmap is refused rather than allocated.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

// A drawing target stored as a row-major vector of colours, with the pixel at (x, y) at index y *
// width + x. Get and Put do no bounds check, so callers first keep coordinates inside with Inside,
// Fill's clamping or Clip.
struct Surface {
    int width = 0;
    int height = 0;
    bool mono = false;
    std::vector<COLORREF> pixels;

    Surface(int w, int h, bool monochrome, COLORREF fill)
        : width(w), height(h), mono(monochrome), pixels(static_cast<size_t>(w) * h, fill) {}

    COLORREF Get(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // A monochrome surface keeps the nearer of black and white.
    void Put(int x, int y, COLORREF c) {
        if (mono)
            c = GetRValue(c) * 30 + GetGValue(c) * 59 + GetBValue(c) * 11 >= 12800 ? kWhite
                                                                                   : kBlack;
        pixels[static_cast<size_t>(y) * width + x] = c;
    }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// The kind decides which context slot SelectObject fills, and lets FindObject refuse a pen passed
// where a brush is wanted.
enum class Kind { kBrush, kPen, kBitmap };

struct Object {
    Kind kind = Kind::kBrush;
    explicit Object(Kind k) : kind(k) {}
    // Stock objects are never erased: DeleteObject reports success on them and leaves them in the
    // table.
    bool stock = false;
    bool hollow = false;  // the null brush and pen draw nothing
    COLORREF color = 0;
    std::shared_ptr<Surface> surface;  // bitmaps
    // Counted up by NewContext and SelectObject and down by DropContext and SelectObject.
    // DeleteObject refuses while it is above zero, so an object a context points at stays in the
    // table and objects.at on a selected handle finds it.
    int selections = 0;                // contexts holding it
};

// A memory context draws on its selected bitmap. A window context draws on the window's shared
// raster and has no bitmap (slot 0). A context with neither draws nowhere: Target gives null and
// the drawing calls succeed without touching pixels.
struct Context {
    bool memory = false;
    HWND window = nullptr;  // a window's context; null with !memory: the screen
    // Shared with the WindowRaster entry. After a resize the entry holds a new surface, while
    // contexts already open keep the surface they were given.
    std::shared_ptr<Surface> windowSurface;
    uintptr_t brush = 0;
    uintptr_t pen = 0;
    uintptr_t bitmap = 0;  // memory contexts
    COLORREF text = kBlack;
    COLORREF background = kWhite;
    bool transparent = false;  // SetBkMode: text over what is there
    // The current point, read and moved by MoveToEx and LineTo.
    POINT position{0, 0};
};

// The machine folder is recorded when the raster is first made and is not changed later, so a
// window keeps publishing to that machine only.
struct WindowRaster {
    std::shared_ptr<Surface> surface;
    fs::path machine;  // where its pictures are published
    // Picture numbers for this window: each release of a window context makes the next one, so the
    // first published picture is 1.
    uint64_t paints = 0;
};

// Handles are numbers in a range of their own, so a handle of another kind
// passed by mistake is refused rather than taken for a drawing object.
constexpr uintptr_t kHandleBase = 0x6d000000;

// Every table here is guarded by lock. publishLock is always taken before lock, never after, in
// ReleaseWindowContext and DropWindowPicture, so the two cannot deadlock.
struct Gdi {
    std::mutex lock;
    std::unordered_map<uintptr_t, Object> objects;
    std::unordered_map<uintptr_t, Context> contexts;
    std::unordered_map<HWND, WindowRaster> windows;
    // One counter serves objects and contexts alike, so a number is never both an object and a
    // context. Handles start at kHandleBase + 1.
    uintptr_t next = kHandleBase;
    // Written only by the constructor, which is why GetStockObject reads it without taking the
    // lock.
    uintptr_t stock[NULL_PEN + 1] = {};
    uintptr_t stockBitmap = 0;
    // Keeps each window's published pictures in the order they were taken.
    std::mutex publishLock;

    uintptr_t Add(Object object) {
        uintptr_t h = ++next;
        objects.emplace(h, std::move(object));
        return h;
    }

    // The stock objects are made first, so their handles are the lowest numbers handed out.
    Gdi() {
        auto stockObject = [&](Kind kind, COLORREF color, bool hollow) {
            Object o(kind);
            o.stock = true;
            o.color = color;
            o.hollow = hollow;
            return Add(std::move(o));
        };
        stock[WHITE_BRUSH] = stockObject(Kind::kBrush, kWhite, false);
        stock[BLACK_BRUSH] = stockObject(Kind::kBrush, kBlack, false);
        stock[NULL_BRUSH] = stockObject(Kind::kBrush, 0, true);
        stock[BLACK_PEN] = stockObject(Kind::kPen, kBlack, false);
        stock[NULL_PEN] = stockObject(Kind::kPen, 0, true);
        Object bitmap(Kind::kBitmap);
        bitmap.stock = true;
        // Each new memory context starts with this 1x1 monochrome bitmap. CreateCompatibleBitmap
        // on such a context therefore yields monochrome bitmaps.
        bitmap.surface = std::make_shared<Surface>(1, 1, true, kBlack);
        stockBitmap = Add(std::move(bitmap));
    }

    // Does not set the last error. Callers that need one set it themselves, as FillRect does.
    Object* FindObject(HGDIOBJ handle, Kind kind) {
        auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects.end() || it->second.kind != kind)
            return nullptr;
        return &it->second;
    }

    Context* FindContext(HDC hdc) {
        auto it = contexts.find(reinterpret_cast<uintptr_t>(hdc));
        if (it == contexts.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return &it->second;
    }

    // objects.at cannot fail for a memory context: its bitmap slot always holds a selected, and so
    // undeletable, bitmap.
    Surface* Target(const Context& c) {
        if (c.memory)
            return objects.at(c.bitmap).surface.get();
        return c.windowSurface.get();  // null for the screen
    }

    // Every context starts with the white brush and the black pen. Memory contexts also get the
    // stock bitmap, and each selected object's count goes up by one.
    HDC NewContext(Context c) {
        c.brush = stock[WHITE_BRUSH];
        c.pen = stock[BLACK_PEN];
        if (c.memory)
            c.bitmap = stockBitmap;
        // A window context's bitmap slot is 0 and is skipped here and in DropContext.
        for (uintptr_t o : {c.brush, c.pen, c.bitmap}) {
            if (o)
                ++objects.at(o).selections;
        }
        uintptr_t h = ++next;
        contexts.emplace(h, std::move(c));
        return reinterpret_cast<HDC>(h);
    }

    // Selected objects go back to being unselected when a context goes.
    void DropContext(uintptr_t h) {
        Context& c = contexts.at(h);
        for (uintptr_t o : {c.brush, c.pen, c.bitmap}) {
            if (o)
                --objects.at(o).selections;
        }
        contexts.erase(h);
    }
};

// The table is created once and never destroyed, so drawing from other threads during exit still
// finds it.
Gdi& Table() {
    static Gdi* gdi = new Gdi;  // threads may draw after static destructors
    return *gdi;
}

using layer::HandleText;

// A picture goes to the machine its window was first drawn in, and only
// while that is still this process's machine (a test's temporary machine
// may have gone).
bool InMachine(const fs::path& machine) {
    // An empty path means no machine was known when the raster was made, and such a picture is
    // never published.
    std::error_code ec;
    return !machine.empty() && layer::DefaultMachineFolder() == machine &&
           fs::exists(machine / "settings", ec);
}

// The rectangle is right- and bottom-exclusive and clamped to the surface. An empty or inverted
// rectangle draws nothing.
void Fill(Surface* s, int left, int top, int right, int bottom, COLORREF color) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, s->width);
    bottom = std::min(bottom, s->height);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x)
            s->Put(x, y, color);
    }
}

// The window's raster, made or resized to its client area (what was drawn
// keeps its place; new parts show the dialog face).
std::shared_ptr<Surface> RasterOf(Gdi& g, HWND hwnd, int width, int height) {
    // operator[] creates the entry on first use, so any window drawn through GetDC gets a raster.
    WindowRaster& r = g.windows[hwnd];
    if (r.machine.empty())
        r.machine = layer::DefaultMachineFolder();
    // Example: a 100x50 raster resized to 80x60 keeps the top-left 80x50 pixels, and the bottom 10
    // rows take kFaceColor.
    if (!r.surface || r.surface->width != width || r.surface->height != height) {
        auto fresh = std::make_shared<Surface>(width, height, false, layer::kFaceColor);
        if (r.surface) {
            for (int y = 0; y < std::min(height, r.surface->height); ++y) {
                for (int x = 0; x < std::min(width, r.surface->width); ++x)
                    fresh->Put(x, y, r.surface->Get(x, y));
            }
        }
        r.surface = std::move(fresh);
    }
    return r.surface;
}

// Rasters of windows that have gone since, and their published pictures.
void DropGoneWindows() {
    // The handles are collected under the lock and checked outside it. DropWindowPicture takes
    // publishLock and then lock itself, and std::mutex is not recursive.
    std::vector<HWND> known;
    {
        Gdi& g = Table();
        std::lock_guard<std::mutex> guard(g.lock);
        for (const auto& [hwnd, raster] : g.windows)
            known.push_back(hwnd);
    }
    // The caller's last error is saved and restored around the IsWindow checks.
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
    // publishLock is held through the whole release, so pictures of a window are published in the
    // order of their numbers.
    Gdi& g = Table();
    std::lock_guard<std::mutex> order(g.publishLock);
    layer::Picture picture;
    fs::path machine;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        Context* c = g.FindContext(hdc);
        // Returns 0 for an unknown context, for a memory context (those end with DeleteDC), and
        // when the window does not match the one the context was made for.
        if (!c || c->memory || c->window != hwnd)
            return 0;
        // The context is gone from here on, even when no picture follows.
        g.DropContext(reinterpret_cast<uintptr_t>(hdc));
        if (!hwnd)
            return 1;  // the screen keeps nothing
        auto it = g.windows.find(hwnd);
        if (it == g.windows.end())
            return 1;
        WindowRaster& r = it->second;
        picture.window = HandleText(hwnd);
        picture.number = ++r.paints;
        picture.width = r.surface->width;
        picture.height = r.surface->height;
        // The pixels are copied under the lock, so publishing outside it sees a still picture
        // while other threads keep drawing.
        picture.pixels = r.surface->pixels;
        machine = r.machine;
    }
    // A raster whose machine has gone still counts as released, with return value 1.
    if (InMachine(machine))
        layer::PublishPicture(picture);
    return 1;
}

// Clips a rectangle to the surface; false when nothing is left.
bool Clip(const Surface& s, int* left, int* top, int* right, int* bottom) {
    *left = std::max(*left, 0);
    *top = std::max(*top, 0);
    *right = std::min(*right, s.width);
    *bottom = std::min(*bottom, s.height);
    // Example: left -5, right 3 on a surface 10 wide becomes 0..3 and is kept; left 12, right 20
    // becomes 12..10, which is empty, so the result is false.
    return *left < *right && *top < *bottom;
}

}  // namespace

// ---- device contexts ----

HDC GetDC(HWND hwnd) {
    // With a null window the context has neither window nor bitmap and stands for the screen, on
    // which nothing is drawn.
    Context c;
    if (hwnd) {
        RECT client;
        // Fails for a window GetClientRect does not know, before any raster is made for it.
        if (!GetClientRect(hwnd, &client))
            return nullptr;
        // Called before taking the lock, because it takes the lock itself.
        DropGoneWindows();
        Gdi& g = Table();
        std::lock_guard<std::mutex> guard(g.lock);
        c.window = hwnd;
        // A client rectangle with a negative extent is clamped to 0, giving a surface with no
        // pixels, on which all drawing clips away.
        c.windowSurface = RasterOf(g, hwnd, std::max<LONG>(client.right - client.left, 0),
                                   std::max<LONG>(client.bottom - client.top, 0));
        return g.NewContext(std::move(c));
    }
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.NewContext(std::move(c));
}

// Only window contexts are released here. A memory context gives 0 and stays alive.
int ReleaseDC(HWND hwnd, HDC hdc) {
    return ReleaseWindowContext(hwnd, hdc);
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The structure is zeroed before any check can fail, so a failed call leaves it all zero.
    std::memset(paint, 0, sizeof *paint);
    RECT client;
    if (!hwnd || !GetClientRect(hwnd, &client))
        return nullptr;
    HDC hdc = GetDC(hwnd);
    if (!hdc)
        return nullptr;
    // The window counts as painted once the context exists. The paint rectangle is always the
    // whole client area, and no erase is asked for.
    layer::ValidateWindow(hwnd);
    paint->hdc = hdc;
    paint->fErase = FALSE;
    paint->rcPaint = client;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    // A null structure releases nothing, yet the result is still TRUE.
    if (paint)
        ReleaseWindowContext(hwnd, paint->hdc);
    return TRUE;  // as on the platform, always
}

HDC CreateCompatibleDC(HDC hdc) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    // A null hdc is accepted. Any other must be a live context, otherwise null is returned with
    // ERROR_INVALID_HANDLE.
    if (hdc && !g.FindContext(hdc))
        return nullptr;
    Context c;
    c.memory = true;
    return g.NewContext(std::move(c));
}

BOOL DeleteDC(HDC hdc) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c || !c->memory)
        return FALSE;  // a window's context goes back with ReleaseDC
    g.DropContext(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

// ---- objects ----

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return nullptr;
    if (width <= 0 || height <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The product is taken in 64 bits so that large sizes cannot overflow. 8192x8192 is exactly
    // kMaxPixels and is allowed, while 8193x8192 is refused.
    if (static_cast<int64_t>(width) * height > kMaxPixels) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A bitmap follows the kind of bitmap currently selected in the context. A window context
    // always gives colour bitmaps; a memory context still on its stock bitmap gives monochrome
    // ones. Every bitmap starts black.
    bool mono = c->memory && g.objects.at(c->bitmap).surface->mono;
    Object bitmap(Kind::kBitmap);
    bitmap.surface = std::make_shared<Surface>(width, height, mono, kBlack);
    return reinterpret_cast<HBITMAP>(g.Add(std::move(bitmap)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Object brush(Kind::kBrush);
    brush.color = color & 0x00FFFFFF;
    return reinterpret_cast<HBRUSH>(g.Add(std::move(brush)));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Only solid or null pens, 0 or 1 pixel wide, are made. Any other style or width fails with
    // ERROR_NOT_SUPPORTED, not with a wider line.
    if ((style != PS_SOLID && style != PS_NULL) || width < 0 || width > 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Object pen(Kind::kPen);
    pen.color = color & 0x00FFFFFF;
    pen.hollow = style == PS_NULL;
    return reinterpret_cast<HPEN>(g.Add(std::move(pen)));
}

HGDIOBJ GetStockObject(int object) {
    Gdi& g = Table();
    // Indexes outside the stock table, or slots the constructor left empty, give null.
    if (object < 0 || object > NULL_PEN || !g.stock[object])
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(g.stock[object]);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return nullptr;
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Object& o = it->second;
    // The slot is chosen by the object's kind, so one call can swap a brush, a pen or a bitmap.
    uintptr_t* slot = o.kind == Kind::kBrush ? &c->brush
                      : o.kind == Kind::kPen ? &c->pen
                                             : &c->bitmap;
    if (o.kind == Kind::kBitmap) {
        if (!c->memory)
            return nullptr;  // a window's context draws on the window only
        // Reselecting a bitmap into the slot that already holds it is allowed. The stock bitmap
        // may sit in many memory contexts at once.
        if (o.selections > 0 && *slot != it->first && !o.stock)
            return nullptr;  // a bitmap is in one context at a time
    }
    uintptr_t previous = *slot;
    // The previous slot is never 0 here: brushes and pens start stocked, and bitmaps reach this
    // point only in memory contexts. Reselecting the same object takes its count down and back up,
    // leaving it unchanged.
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
    // Deleting a stock object reports success but keeps it, so contexts that start with it keep
    // working.
    if (it->second.stock)
        return TRUE;
    // A selected object must be selected out or its context dropped first.
    if (it->second.selections > 0)
        return FALSE;
    g.objects.erase(it);
    return TRUE;
}

// ---- text ----

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return CLR_INVALID;
    COLORREF previous = c->text;
    c->text = color & 0x00FFFFFF;
    return previous;
}

namespace {

// The font every context draws with: the platform's "System" font, bold, in a
// face that holds the machine's script.
layer::Font SystemFont() {
    // Used by both GetTextMetricsA and DrawTextA, so the measured text and the drawn text agree.
    return {"System", 13, true, GetSystemDefaultLangID()};
}

// Real fonts when this computer has any; the journal says once when it has
// none and the built-in font draws instead.
const layer::TextFaces* Faces() {
    // When no faces exist, callers fall back to the bitmap_font.h cells.
    const layer::TextFaces* faces = layer::TextFaces::Get();
    static std::once_flag said;
    if (!faces)
        std::call_once(said, [] {
            layer::Journal("font",
                           {"fallback", "no usable font: text is drawn in the built-in font"});
        });
    return faces;
}

// A character that no face holds is journaled once per process, never drawn
// as a silent box.
void ReportMissing(const layer::TextFaces& faces, const layer::Font& font,
                   const std::string& utf8) {
    // The reported list is shared by all threads for the life of the process. Each character is
    // looked up linearly under the lock before it is journaled.
    static std::mutex lock;
    static std::vector<char32_t> reported;
    for (char32_t c : faces.Missing(font, utf8)) {
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(reported.begin(), reported.end(), c) != reported.end())
            continue;
        reported.push_back(c);
        char code[16];
        // At least four hex digits: code point 0x1F600 prints "U+1F600", and 0xE9 prints "U+00E9".
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        layer::Journal("font", {"missing", code});
    }
}

std::string NarrowTextToUtf8(LPCSTR text, int length) {
    // The narrow text is read in the ANSI code page, matching the narrow calls elsewhere, then
    // turned into UTF-8 for the faces.
    return layer::WideToUtf8(
        layer::NarrowToWide(std::string_view(text, static_cast<size_t>(length)), CP_ACP));
}

}  // namespace

// The figures describe the font DrawTextA uses, whatever is selected. Both leadings are always 0.
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.FindContext(hdc) || !metrics)
        return FALSE;
    if (const layer::TextFaces* faces = Faces()) {
        layer::TextMetrics m = faces->Metrics(SystemFont());
        metrics->tmHeight = m.height;
        metrics->tmAscent = m.ascent;
        metrics->tmDescent = m.descent;
        metrics->tmInternalLeading = 0;
        metrics->tmExternalLeading = 0;
        metrics->tmAveCharWidth = m.averageWidth;
        metrics->tmMaxCharWidth = m.maxWidth;
        return TRUE;
    }
    metrics->tmHeight = layer::kFontCellHeight;
    metrics->tmAscent = layer::kFontAscent;
    metrics->tmDescent = layer::kFontDescent;
    metrics->tmInternalLeading = 0;
    metrics->tmExternalLeading = 0;
    metrics->tmAveCharWidth = layer::kFontCellWidth;
    metrics->tmMaxCharWidth = layer::kFontCellWidth;
    return TRUE;
}

int SetBkMode(HDC hdc, int mode) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    // An unknown mode fails with 0 and leaves the context as it was.
    if (!c || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int previous = c->transparent ? TRANSPARENT : OPAQUE;
    c->transparent = mode == TRANSPARENT;
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return CLR_INVALID;
    COLORREF previous = c->background;
    c->background = color & 0x00FFFFFF;
    return previous;
}

int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c || !text || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means the text ends at its terminating zero.
    int length = count < 0 ? static_cast<int>(std::strlen(text)) : count;
    const layer::TextFaces* faces = Faces();
    std::string utf8;
    layer::Font font = SystemFont();
    // These built-in cell figures are replaced by the measured ones when real faces exist.
    int width = length * layer::kFontCellWidth;
    int height = layer::kFontCellHeight;
    if (faces) {
        utf8 = NarrowTextToUtf8(text, length);
        ReportMissing(*faces, font, utf8);
        layer::TextSize size = faces->Measure(font, utf8);
        width = size.width;
        height = faces->Metrics(font).height;
    }
    // Only measures: the rectangle's right and bottom are moved to fit the text, the height is
    // returned, and nothing is drawn.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    int x = rect->left;
    // Example: a rectangle 0..100 wide with text 40 wide gives x = 30. Text wider than the
    // rectangle starts left of it.
    if (format & DT_CENTER)
        x = rect->left + (rect->right - rect->left - width) / 2;
    else if (format & DT_RIGHT)
        x = rect->right - width;
    int y = rect->top;
    if (format & DT_VCENTER)
        y = rect->top + (rect->bottom - rect->top - height) / 2;
    else if (format & DT_BOTTOM)
        y = rect->bottom - height;
    // Vertical centring or bottom alignment returns the distance from the rectangle's top to the
    // text's bottom. With top 0, bottom 50 and height 13 centred, y is 18 and the result is 31.
    // Otherwise the result is the text height.
    int result = (format & (DT_VCENTER | DT_BOTTOM)) ? y + height - rect->top : height;

    Surface* s = g.Target(*c);
    // On a screen context the text is laid out and the same result returned, but no pixel is
    // drawn.
    if (!s)
        return result;
    int left = x, top = y, right = x + width, bottom = y + height;
    // Unless DT_NOCLIP is given, drawing stays within the caller's rectangle; either way it stays
    // within the surface.
    if (!(format & DT_NOCLIP)) {
        left = std::max<int>(left, rect->left);
        top = std::max<int>(top, rect->top);
        right = std::min<int>(right, rect->right);
        bottom = std::min<int>(bottom, rect->bottom);
    }
    if (!Clip(*s, &left, &top, &right, &bottom))
        return result;
    if (faces) {
        layer::TextTarget target{s->pixels.data(), s->width, s->height, left, top, right, bottom};
        layer::TextInk ink{c->text, std::nullopt};
        if (!c->transparent)
            ink.background = c->background;
        // The faces write straight into the pixel vector within the clip box, bypassing
        // Surface::Put and its black-or-white rule.
        faces->Draw(target, font, utf8, x, y, ink);
        // A monochrome bitmap keeps black and white only.
        if (s->mono)
            for (int py = top; py < bottom; ++py)
                for (int px = left; px < right; ++px)
                    s->Put(px, py, s->Get(px, py));
        return result;
    }
    // The built-in font. Opaque: each character's whole cell shows the
    // background first.
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            // Each pixel finds its character by its column within the text. Since px starts at or
            // after x, i is at least 0.
            int i = (px - x) / layer::kFontCellWidth;
            const layer::Glyph& glyph = layer::GlyphOf(static_cast<unsigned char>(text[i]));
            bool ink = glyph.At((px - x) % layer::kFontCellWidth, py - y);
            if (ink)
                s->Put(px, py, c->text);
            else if (!c->transparent)
                s->Put(px, py, c->background);
        }
    }
    return result;
}

// ---- raster operations ----

BOOL FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    // Checked together: any missing context, rectangle or brush fails with
    // ERROR_INVALID_PARAMETER.
    Object* b = g.FindObject(brush, Kind::kBrush);
    if (!c || !rect || !b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The null brush and a screen context succeed without drawing.
    if (Surface* s = g.Target(*c); s && !b->hollow)
        Fill(s, rect->left, rect->top, rect->right, rect->bottom, b->color);
    return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return FALSE;
    // Any other raster operation fails. The switch below can therefore treat every remaining case
    // as WHITENESS.
    if (rop != PATCOPY && rop != PATINVERT && rop != DSTINVERT && rop != BLACKNESS &&
        rop != WHITENESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A negative size reaches back from (x, y), which stays outside.
    if (width < 0) {
        // Example: x = 10 with width -4 becomes x = 6 with width 4, covering 6..9, so column 10
        // stays untouched.
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    Surface* s = g.Target(*c);
    const Object& brush = g.objects.at(c->brush);
    bool usesBrush = rop == PATCOPY || rop == PATINVERT;
    int left = x, top = y, right = x + width, bottom = y + height;
    // A hollow brush makes the brush operations succeed without drawing. DSTINVERT, BLACKNESS and
    // WHITENESS ignore the brush.
    if (!s || (usesBrush && brush.hollow) || !Clip(*s, &left, &top, &right, &bottom))
        return TRUE;
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            COLORREF d = s->Get(px, py);
            switch (rop) {
                case PATCOPY:
                    d = brush.color;
                    break;
                case PATINVERT:
                    d ^= brush.color;
                    break;
                case DSTINVERT:
                    // Inverts the colour bytes only; the mask keeps the top byte clear. On a
                    // monochrome surface black and white swap.
                    d = ~d & 0x00FFFFFF;
                    break;
                case BLACKNESS:
                    d = kBlack;
                    break;
                default:
                    d = kWhite;
                    break;
            }
            // Put applies the monochrome rule, so inverted or XOR-ed colours on a monochrome
            // bitmap fall back to black or white.
            s->Put(px, py, d);
        }
    }
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return FALSE;
    if (previous)
        *previous = c->position;
    c->position = {x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    if (!c)
        return FALSE;
    POINT from = c->position;
    // The current point moves to the end even when nothing is drawn (no surface, or the null pen).
    c->position = {x, y};
    Surface* s = g.Target(*c);
    const Object& pen = g.objects.at(c->pen);
    if (!s || pen.hollow)
        return TRUE;
    // Bresenham from the start point, stopping before the end point.
    int px = from.x, py = from.y;
    // Example: (0,0) to (3,1) gives dx 3, dy -1 and err 2, and plots (0,0), (1,0) and (2,1), then
    // stops at (3,1) without plotting it.
    int dx = std::abs(x - px), dy = -std::abs(y - py);
    int sx = px < x ? 1 : -1, sy = py < y ? 1 : -1;
    int err = dx + dy;
    while (px != x || py != y) {
        // Points off the surface are skipped one by one, so a line running off the edge still
        // draws its visible part.
        if (s->Inside(px, py))
            s->Put(px, py, pen.color);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            px += sx;
        }
        if (e2 <= dx) {
            err += dx;
            py += sy;
        }
    }
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* d = g.FindContext(dest);
    Context* sc = g.FindContext(source);
    if (!d || !sc)
        return FALSE;
    // Only a plain copy is offered. Other operations fail with ERROR_NOT_SUPPORTED.
    if (rop != SRCCOPY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Surface* to = g.Target(*d);
    Surface* from = g.Target(*sc);
    if (!to || !from || width <= 0 || height <= 0)
        return TRUE;
    // Clip to both surfaces: the destination keeps what the source lacks.
    int left = std::max({0, x, x - sourceX});
    int top = std::max({0, y, y - sourceY});
    int right = std::min({to->width, x + width, x - sourceX + from->width});
    int bottom = std::min({to->height, y + height, y - sourceY + from->height});
    if (left >= right || top >= bottom)
        return TRUE;
    // Copied first, so a surface copied onto itself reads its old pixels.
    std::vector<COLORREF> block;
    block.reserve(static_cast<size_t>(right - left) * (bottom - top));
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px)
            block.push_back(from->Get(px - x + sourceX, py - y + sourceY));
    }
    size_t i = 0;
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px)
            to->Put(px, py, block[i++]);
    }
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int, int, HICON icon) {
    {
        Gdi& g = Table();
        std::lock_guard<std::mutex> guard(g.lock);
        // The lock is released before IconNumber is called.
        if (!g.FindContext(hdc))
            return FALSE;
    }
    // Icon number 0 marks a handle that is not an icon, which fails with
    // ERROR_INVALID_ICON_HANDLE.
    if (layer::IconNumber(icon) == 0) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace layer {

// A copy of what the context shows right now. A screen context has no surface and gives nothing; a
// memory context gives an empty window text.
std::optional<Picture> PictureOf(HDC hdc) {
    Gdi& g = Table();
    std::lock_guard<std::mutex> guard(g.lock);
    Context* c = g.FindContext(hdc);
    Surface* s = c ? g.Target(*c) : nullptr;
    if (!s)
        return std::nullopt;
    Picture p;
    p.window = c->window ? HandleText(c->window) : std::string();
    // The picture carries this process's id. No paint number is set here, and the count is not
    // advanced.
    p.pid = ::getpid();
    p.width = s->width;
    p.height = s->height;
    p.pixels = s->pixels;
    return p;
}

void DropWindowPicture(HWND hwnd) {
    Gdi& g = Table();
    // Same lock order as ReleaseWindowContext, so a removal cannot slip between a release and the
    // publishing of its picture.
    std::lock_guard<std::mutex> order(g.publishLock);
    fs::path machine;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        auto it = g.windows.find(hwnd);
        if (it == g.windows.end())
            return;
        machine = it->second.machine;
        // The raster is dropped even when its machine has gone, and only the pictures of a
        // still-current machine are unpublished.
        g.windows.erase(it);
    }
    if (InMachine(machine))
        UnpublishPicture(HandleText(hwnd));
}

}  // namespace layer
