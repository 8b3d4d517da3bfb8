// The tray icon's dbusmenu and its handshake with the owner's menu (see
// panel_menu.h).
#include "platform/desktop/panel_menu.h"

#include <gio/gio.h>

#include <utility>

namespace layer {

namespace {

// Separators have no command: their ids start here.
constexpr int32_t kSeparatorIds = 0x10000;

// Compares field by field and in order, so a reordered list counts as changed and costs a new
// revision.
bool SameEntries(const std::vector<PanelMenuEntry>& a, const std::vector<PanelMenuEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].command != b[i].command || a[i].label != b[i].label ||
            a[i].separator != b[i].separator || a[i].grayed != b[i].grayed ||
            a[i].checked != b[i].checked)
            return false;
    }
    return true;
}

// Commands use their own id, and separators use kSeparatorIds plus their position. For example, a
// separator at index 3 gets 0x10003. A separator's id therefore follows its place in the list, not
// the entry itself.
int32_t EntryId(const PanelMenuEntry& e, size_t index) {
    return e.separator ? kSeparatorIds + static_cast<int32_t>(index)
                       : static_cast<int32_t>(e.command);
}

// A new floating empty ai, used twice in AboutToShowGroup's reply.
GVariant* EmptyInts() {
    return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
}

// The in-arguments of each method; anything else is refused before it is read.
const char* InSignature(const std::string& method) {
    static const std::pair<const char*, const char*> kMethods[] = {
        {"GetLayout", "(iias)"},      {"GetGroupProperties", "(aias)"}, {"GetProperty", "(is)"},
        {"Event", "(isvu)"},          {"EventGroup", "(a(isvu))"},      {"AboutToShow", "(i)"},
        {"AboutToShowGroup", "(ai)"},
    };
    // The match is exact; a name not in the table gives null, and Call refuses it as unknown.
    for (const auto& [name, signature] : kMethods) {
        if (method == name)
            return signature;
    }
    return nullptr;
}

}  // namespace

PanelMenu::PanelMenu(GMainContext* context, PanelMenuOwner owner)
    : context_(context), owner_(std::move(owner)) {}

// Close answers every GetLayout and AboutToShow still queued, so no bus caller is left without a
// reply.
PanelMenu::~PanelMenu() {
    Close();
}

GVariant* PanelMenu::Property(const std::string& name) const {
    if (name == "Version")
        return g_variant_new_uint32(3);
    if (name == "TextDirection")
        return g_variant_new_string("ltr");
    if (name == "Status")
        return g_variant_new_string("normal");
    if (name == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// A separator carries only its type. Other entries get their label converted by PanelMenuLabel and
// then BusText, "enabled" set from !grayed, and a checkmark toggle only when checked. Unchecked
// entries carry no toggle-type at all.
GVariant* PanelMenu::EntryProperties(const PanelMenuEntry& e) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (e.separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        const std::string label = BusText(PanelMenuLabel(e.label));
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(!e.grayed));
        if (e.checked) {
            g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(1));
        }
    }
    return g_variant_builder_end(&props);
}

// Root id 0 with children-display "submenu", and one child per entry. Each child is wrapped in a
// variant and has an empty children array, because the menu is flat. revision_ leads the tuple.
GVariant* PanelMenu::Layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (size_t i = 0; i < entries_.size(); ++i) {
        GVariant* child =
            g_variant_new("(i@a{sv}@av)", EntryId(entries_[i], i), EntryProperties(entries_[i]),
                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(u(i@a{sv}@av))", revision_, 0, g_variant_builder_end(&root),
                         g_variant_builder_end(&children));
}

// A linear search using the same ids as Layout, so an id the panel got from Layout maps back to
// the entry at that position in the current list.
const PanelMenuEntry* PanelMenu::EntryById(int32_t id) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (EntryId(entries_[i], i) == id)
            return &entries_[i];
    }
    return nullptr;
}

// At most one question is out at a time. The timer starts before wanted is called, so an owner
// that opens its menu inside wanted reaches OwnerMenuOpened, and AnswerWaiting stops the timer.
void PanelMenu::Ask() {
    if (menuOpen_ || asked_ || closed_)
        return;
    asked_ = true;
    answerWait_.Start(context_, kAnswerWaitMs, [this] { AnswerWaitEnded(); });
    if (owner_.wanted)
        owner_.wanted();
}

void PanelMenu::AnswerWaiting(bool changed) {
    // Moved out first: an answer never re-enters, but the lists must be
    // whole while they are walked.
    std::vector<BusReplyPtr> layouts = std::move(layoutCalls_);
    std::vector<BusReplyPtr> shows = std::move(aboutToShowCalls_);
    // A moved-from vector is valid but unspecified, so the lists are cleared to be sure they start
    // empty.
    layoutCalls_.clear();
    aboutToShowCalls_.clear();
    // GetLayout callers get the current entries; AboutToShow callers get whether those entries
    // changed.
    for (BusReplyPtr& call : layouts)
        call->Return(Layout());
    for (BusReplyPtr& call : shows)
        call->Return(g_variant_new("(b)", changed));
    answerWait_.Stop();
}

// Once OwnerMenuOpened or Close has cleared asked_, a late firing does nothing. Otherwise the
// stored pick is dropped, the waiters get the old entries with changed false, and the owner is
// told.
void PanelMenu::AnswerWaitEnded() {
    answerWait_.Stop();
    if (!asked_)
        return;
    asked_ = false;
    pendingPick_ = 0;
    AnswerWaiting(false);
    if (owner_.notOpened)
        owner_.notOpened();
}

// Dismisses only if the menu is still open for the panel and the panel has not said "opened"
// since.
void PanelMenu::UnshownWaitEnded() {
    unshownWait_.Stop();
    if (menuOpen_ && forPanel_ && !panelShowing_)
        Finish(0);
}

// Does nothing when no menu is open, so repeated dismissals reach the owner once. The state is
// cleared before done runs, so anything done leads back into sees the menu already closed.
void PanelMenu::Finish(uint32_t command) {
    if (!menuOpen_)
        return;
    menuOpen_ = false;
    forPanel_ = false;
    panelShowing_ = false;
    unshownWait_.Stop();
    if (owner_.done)
        owner_.done(command);
}

void PanelMenu::OwnerMenuOpened(std::vector<PanelMenuEntry> entries, bool forPanel) {
    if (closed_)
        return;
    asked_ = false;
    menuOpen_ = true;
    forPanel_ = forPanel;
    // Computed before the move, which would empty entries.
    bool changed = !SameEntries(entries, entries_);
    entries_ = std::move(entries);
    if (changed) {
        // The revision rises and LayoutUpdated goes out before the waiters are answered, so their
        // Layout carries the new revision.
        ++revision_;
        if (owner_.emit)
            owner_.emit("LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    }
    AnswerWaiting(changed);
    // The pick is taken and reset in one step. If several enabled entries share the command, the
    // last one wins.
    if (uint32_t pick = std::exchange(pendingPick_, 0)) {
        const PanelMenuEntry* e = nullptr;
        for (const PanelMenuEntry& entry : entries_) {
            if (!entry.separator && entry.command == pick)
                e = &entry;
        }
        if (e && !e->grayed) {
            Finish(pick);
            return;
        }
        // What the panel picked is no longer there: a menu only the panel
        // could show goes, one on the screen stays for the person.
        if (forPanel_) {
            Finish(0);
            return;
        }
    }
    // Only a menu that the panel asked for and has not yet shown gets kUnshownMs to be shown.
    if (forPanel_ && !panelShowing_)
        unshownWait_.Start(context_, kUnshownMs, [this] { UnshownWaitEnded(); });
}

// Only the open-menu state is reset: done is not called, and asked_ and the queued calls stay as
// they are.
void PanelMenu::OwnerMenuClosed() {
    menuOpen_ = false;
    forPanel_ = false;
    panelShowing_ = false;
    unshownWait_.Stop();
}

void PanelMenu::IconClicked() {
    Finish(0);
}

void PanelMenu::PanelGone() {
    if (forPanel_)
        Finish(0);
    // Cleared even when no menu was open for the panel.
    panelShowing_ = false;
}

void PanelMenu::Close() {
    // Permanent. After this, OwnerMenuOpened is ignored and Ask never asks again.
    closed_ = true;
    asked_ = false;
    AnswerWaiting(false);  // stops the answer's wait too
    unshownWait_.Stop();
}

// "opened" and "closed" matter only on the root (id 0). "clicked" matters only on an enabled,
// non-separator entry.
void PanelMenu::OnEvent(int32_t id, const std::string& event) {
    if (event == "opened" && id == 0) {
        panelShowing_ = true;
        // Shown without an AboutToShow first: the owner's items are fetched
        // now, and the panel hears of them by LayoutUpdated.
        Ask();
    } else if (event == "closed" && id == 0) {
        panelShowing_ = false;
        if (forPanel_)
            Finish(0);
    } else if (event == "clicked") {
        const PanelMenuEntry* e = EntryById(id);
        if (!e || e->separator || e->grayed)
            return;
        if (menuOpen_) {
            Finish(e->command);
        } else {
            // The owner's menu closed meanwhile: open it again and pick.
            pendingPick_ = e->command;
            Ask();
        }
    }
}

void PanelMenu::Call(const std::string& method, GVariant* args, BusReplyPtr reply) {
    const char* signature = InSignature(method);
    if (!signature) {
        reply->Fail(kUnknownMethodError, "no method " + method + " in com.canonical.dbusmenu");
        return;
    }
    if (!args || !g_variant_is_of_type(args, G_VARIANT_TYPE(signature))) {
        reply->Fail(kInvalidArgsError, WrongArguments(method, signature, args));
        return;
    }
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        // The depth and property-name filters are read past; the answer is always the full flat
        // layout.
        g_variant_get(args, "(ii@as)", &parent, &depth, nullptr);
        if (parent != 0) {
            // Items have no children.
            reply->Return(g_variant_new("(u(i@a{sv}@av))", revision_, parent,
                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
            return;
        }
        // Panels ask for the layout whenever it may have changed (at
        // registration, after LayoutUpdated): the items known are the answer,
        // and only a panel about to show the menu (AboutToShow, "opened")
        // makes the owner open it, or one that knows no items yet.
        if (menuOpen_ || closed_ || !entries_.empty()) {
            reply->Return(Layout());
            return;
        }
        layoutCalls_.push_back(std::move(reply));
        Ask();
    } else if (method == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(args, "(i)", &id);
        // Non-root items, an open menu or a closed object get false at once, and the owner is not
        // asked.
        if (id != 0 || menuOpen_ || closed_) {
            reply->Return(g_variant_new("(b)", FALSE));
            return;
        }
        aboutToShowCalls_.push_back(std::move(reply));
        Ask();
    } else if (method == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(args, "(ai)", &ids);
        // The reply goes out at once with no updates and no errors; the owner is asked only if the
        // root is among the ids, and no caller waits.
        bool root = false;
        gint32 id;
        while (g_variant_iter_next(ids, "i", &id))
            root = root || id == 0;
        g_variant_iter_free(ids);
        reply->Return(g_variant_new("(@ai@ai)", EmptyInts(), EmptyInts()));
        if (root)
            Ask();
    } else if (method == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(args, "(ai@as)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id;
        // Ids with no entry are skipped without an error.
        while (g_variant_iter_next(ids, "i", &id)) {
            if (const PanelMenuEntry* e = EntryById(id))
                g_variant_builder_add(&out, "(i@a{sv})", id, EntryProperties(*e));
        }
        g_variant_iter_free(ids);
        reply->Return(g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(args, "(i&s)", &id, &name);
        GVariant* value = nullptr;
        if (const PanelMenuEntry* e = EntryById(id)) {
            // Sinking makes props a full reference, so the unref frees it. lookup_value returns
            // its own reference, which outlives props.
            GVariant* props = g_variant_ref_sink(EntryProperties(*e));
            value = g_variant_lookup_value(props, name, nullptr);
            g_variant_unref(props);
        }
        if (!value) {
            reply->Fail("com.canonical.dbusmenu.Error", "no such item or property");
            return;
        }
        reply->Return(g_variant_new("(v)", value));
        // The tuple keeps its own reference to value, so this one is released after the reply.
        g_variant_unref(value);
    } else if (method == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(args, "(i&s@vu)", &id, &event, nullptr, nullptr);
        std::string name = event;
        // Replied before OnEvent, so the reply does not wait on the owner's callbacks.
        reply->Return(nullptr);
        OnEvent(id, name);
    } else if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(args, "(a(isvu))", &events);
        std::vector<std::pair<gint32, std::string>> happened;
        GVariantBuilder unknown;
        g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
        gint32 id;
        const gchar* event;
        // Root events and events on known ids are kept in order. Unknown ids are returned as
        // errors, and their events are dropped.
        while (g_variant_iter_next(events, "(i&s@vu)", &id, &event, nullptr, nullptr)) {
            if (id != 0 && !EntryById(id))
                g_variant_builder_add(&unknown, "i", id);
            else
                happened.emplace_back(id, event);
        }
        g_variant_iter_free(events);
        reply->Return(g_variant_new("(@ai)", g_variant_builder_end(&unknown)));
        // Run after the reply and after the iterator is freed; the names were copied into
        // happened.
        for (const auto& [eventId, name] : happened)
            OnEvent(eventId, name);
    }
}

// '_' is doubled and '&' becomes '_', while "&&" becomes '&' and a trailing '&' is kept. For
// example, "A&B_C&&D&" gives "A_B__C&D&".
std::string PanelMenuLabel(const std::string& text) {
    std::string label;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            label += "__";
        } else if (c == '&' && i + 1 < text.size()) {
            // "&&" is a plain ampersand.
            if (text[i + 1] == '&')
                label += '&', ++i;
            else
                label += '_';
        } else {
            label += c;
        }
    }
    return label;
}

}  // namespace layer
