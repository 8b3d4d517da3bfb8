// The inside of drawing: drawing objects and device contexts in one table
// under one lock, surfaces as plain pixel vectors, and the rasters of windows.
// Shared by the drawing units (win_gdi, win_gdi_brushes, win_gdi_text,
// win_gdi_raster); nothing outside them uses it.
//
// Tested through win_gdi_test.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/calls/gdi/win_gdi.h"
#include "platform/calls/gdi/win_gdi_brushes.h"

namespace layer::gdi {

namespace fs = std::filesystem;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
// Beyond this a bitmap is refused rather than allocated.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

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

enum class Kind { kBrush, kPen, kBitmap };

struct Object {
    Kind kind = Kind::kBrush;
    explicit Object(Kind k) : kind(k) {}
    bool stock = false;
    bool hollow = false;  // the null brush and pen draw nothing
    COLORREF color = 0;
    std::shared_ptr<Surface> surface;  // bitmaps
    int selections = 0;                // contexts holding it
};

struct Context {
    bool memory = false;
    HWND window = nullptr;  // a window's context; null with !memory: the screen
    std::shared_ptr<Surface> windowSurface;
    uintptr_t brush = 0;
    uintptr_t pen = 0;
    uintptr_t bitmap = 0;  // memory contexts
    COLORREF text = kBlack;
    COLORREF background = kWhite;
    bool transparent = false;  // SetBkMode: text over what is there
    POINT position{0, 0};
};

struct WindowRaster {
    std::shared_ptr<Surface> surface;
    fs::path machine;  // where its pictures are published
    uint64_t paints = 0;
};

// Handles are numbers in a range of their own, so a handle of another kind
// passed by mistake is refused rather than taken for a drawing object.
constexpr uintptr_t kHandleBase = 0x6d000000;

struct Gdi {
    std::mutex lock;
    std::unordered_map<uintptr_t, Object> objects;
    std::unordered_map<uintptr_t, Context> contexts;
    std::unordered_map<HWND, WindowRaster> windows;
    uintptr_t next = kHandleBase;
    uintptr_t stock[NULL_PEN + 1] = {};
    uintptr_t stockBitmap = 0;
    // Keeps each window's published pictures in the order they were taken.
    std::mutex publishLock;

    uintptr_t Add(Object object) {
        uintptr_t h = ++next;
        objects.emplace(h, std::move(object));
        return h;
    }

    Gdi();  // with the stock objects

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

    Surface* Target(const Context& c) {
        if (c.memory)
            return objects.at(c.bitmap).surface.get();
        return c.windowSurface.get();  // null for the screen
    }

    HDC NewContext(Context c) {
        c.brush = stock[WHITE_BRUSH];
        c.pen = stock[BLACK_PEN];
        if (c.memory)
            c.bitmap = stockBitmap;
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

// The one table of this process.
Gdi& Table();

// The opening of every call on a device context: the table locked for the
// call's length and the context looked up in it. False when `hdc` is not a
// context (ERROR_INVALID_HANDLE set then).
class LockedContext {
  public:
    explicit LockedContext(HDC hdc)
        : table_(Table()), guard_(table_.lock), context_(table_.FindContext(hdc)) {}

    explicit operator bool() const { return context_ != nullptr; }
    Context* operator->() const { return context_; }
    Context& operator*() const { return *context_; }
    Gdi& table() const { return table_; }
    // What the context draws on; null for the screen, which keeps nothing.
    Surface* surface() const { return table_.Target(*context_); }

  private:
    Gdi& table_;
    std::lock_guard<std::mutex> guard_;
    Context* context_;
};

// Fills a rectangle of the surface (clipped to it) with one colour.
void Fill(Surface* s, int left, int top, int right, int bottom, COLORREF color);

// Clips a rectangle to the surface; false when nothing is left.
bool Clip(const Surface& s, int* left, int* top, int* right, int* bottom);

}  // namespace layer::gdi
