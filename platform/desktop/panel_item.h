// The tray icon as the desktop's panel sees it: the org.kde.StatusNotifierItem
// object of a StatusNotifierItem (status_notifier.h), its properties and its
// methods, apart from the bus so that it can be driven without one. Runs on
// the layer's bus thread only. Tested through panel_tray_test.cpp, and fuzzed
// by tests/fuzz/panel_item_fuzz.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/bus_reply.h"

typedef struct _GVariant GVariant;

namespace layer {

// One image of the icon: ARGB32, four bytes a pixel in network byte order
// (alpha first), rows top to bottom.
struct PanelPixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

class PanelItem {
  public:
    // Activate (context false) or ContextMenu (true) at root point x, y.
    using Click = std::function<void(int x, int y, bool context)>;

    PanelItem(std::string id, Click click) : id_(std::move(id)), click_(std::move(click)) {}

    // A method of org.kde.StatusNotifierItem; any name and arguments.
    void Call(const std::string& method, GVariant* args, BusReplyPtr reply);
    // A property (a floating reference), or null.
    GVariant* Property(const std::string& name) const;

    void SetPixmaps(std::vector<PanelPixmap> pixmaps) { pixmaps_ = std::move(pixmaps); }
    // False when the text is the one already shown.
    bool SetTip(const std::string& text);

  private:
    GVariant* Pixmaps(bool empty) const;

    std::string id_;
    Click click_;
    std::vector<PanelPixmap> pixmaps_;
    std::string tip_;
};

}  // namespace layer
