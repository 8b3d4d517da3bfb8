// The tray icon's menu as the desktop's panel sees it: the com.canonical.dbusmenu
// object of a StatusNotifierItem (status_notifier.h), and its handshake with
// the menu the icon's owner opens.
//
// The owner's menu is the only menu there is: the panel shows it, picks from
// it and closes it. Whenever the owner's menu is open, whoever opened it (a
// click on the screen, the item's Activate or ContextMenu, or the panel), the
// panel's questions are answered at once with its items. When it is not,
// GetLayout gets the items known (panels ask for it whenever it may have
// changed, and a click each time would open the owner's menu behind the
// person's back), while a panel about to show the menu (AboutToShow on the
// root, the "opened" event, or GetLayout before any item is known) plays a
// right click to the owner (`wanted`) and is answered once the owner opens
// its menu; an owner that opens none within kAnswerWaitMs (it may be inside a
// message box, disabled or ending) is given up on, and the question answered
// with the items the panel had before. So every call is answered within a
// second, in every state, and nothing stays asked for ever.
//
// A menu opened for the panel is not on the screen; one the panel then shows
// neither ("opened") nor closes within kUnshownMs is dismissed, so the owner
// never waits for a panel that only looked.
//
// Not thread-safe: everything runs on the thread that turns `context` (the
// layer's bus thread), the owner's callbacks included; they must not wait
// for a program's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/bus_reply.h"
#include "platform/linux/context_timer.h"

typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace layer {

// One entry of the menu as the panel shows it.
struct PanelMenuEntry {
    uint32_t command = 0;  // the owner's command id; 0 for a separator
    std::string label;     // UTF-8, '&' marking the access key
    bool separator = false;
    bool grayed = false;
    bool checked = false;
};

struct PanelMenuOwner {
    // Play a right click, so that the owner opens its menu.
    std::function<void()> wanted;
    // Pick `command` in the owner's open menu, or dismiss it (0).
    std::function<void(uint32_t command)> done;
    // The owner opened no menu after `wanted`: forget that it was asked.
    std::function<void()> notOpened;
    // Emit a signal of the menu's interface (args a floating tuple or null).
    std::function<void(const char* signal, GVariant* args)> emit;
};

class PanelMenu {
  public:
    static constexpr unsigned kAnswerWaitMs = 800;
    static constexpr unsigned kUnshownMs = 2000;

    PanelMenu(GMainContext* context, PanelMenuOwner owner);
    // Answers what still waits.
    ~PanelMenu();
    PanelMenu(const PanelMenu&) = delete;
    PanelMenu& operator=(const PanelMenu&) = delete;

    // A method of com.canonical.dbusmenu; any name and arguments.
    void Call(const std::string& method, GVariant* args, BusReplyPtr reply);
    // A property of the interface (a floating reference), or null.
    GVariant* Property(const std::string& name) const;

    // The owner's menu opened: at the panel's asking (`forPanel`: it is not
    // on the screen) or not.
    void OwnerMenuOpened(std::vector<PanelMenuEntry> entries, bool forPanel);
    // The owner's menu closed, however it did.
    void OwnerMenuClosed();
    // The icon was clicked (Activate, ContextMenu): an open menu gives way.
    void IconClicked();
    // The panel went away: a menu opened for it is dismissed.
    void PanelGone();
    // Answers everything waiting; later questions are answered as they come.
    void Close();

    // What the timers do when they fire; tests and fuzz targets call these
    // instead of waiting.
    void AnswerWaitEnded();
    void UnshownWaitEnded();

    bool OwnerMenuOpen() const { return menuOpen_; }
    bool Asked() const { return asked_; }
    size_t Waiting() const { return layoutCalls_.size() + aboutToShowCalls_.size(); }

  private:
    GVariant* Layout() const;
    GVariant* EntryProperties(const PanelMenuEntry& e) const;
    const PanelMenuEntry* EntryById(int32_t id) const;
    void Ask();
    void AnswerWaiting(bool changed);
    void Finish(uint32_t command);
    void OnEvent(int32_t id, const std::string& event);

    GMainContext* context_;
    PanelMenuOwner owner_;
    std::vector<PanelMenuEntry> entries_;  // as the panel last got them
    uint32_t revision_ = 1;
    bool menuOpen_ = false;      // the owner's menu is open
    bool forPanel_ = false;      // ... opened at the panel's asking
    bool panelShowing_ = false;  // the panel said it shows it
    bool asked_ = false;         // a click was played; the owner's menu is awaited
    bool closed_ = false;
    uint32_t pendingPick_ = 0;  // a pick the panel made while no menu was open
    std::vector<BusReplyPtr> layoutCalls_;
    std::vector<BusReplyPtr> aboutToShowCalls_;
    ContextTimer answerWait_, unshownWait_;
};

// The dbusmenu label of a menu text: '&' marks the access key there, '_' here.
std::string PanelMenuLabel(const std::string& text);

}  // namespace layer
