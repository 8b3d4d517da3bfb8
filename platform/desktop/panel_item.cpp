// The tray icon's StatusNotifierItem object (see panel_item.h).
#include "platform/desktop/panel_item.h"

#include <gio/gio.h>

namespace layer {

// The text is passed through BusText before the comparison, so the check is against what the bus
// would carry and not against the raw text; true means tip_ now holds a different value.
bool PanelItem::SetTip(const std::string& text) {
    std::string tip = BusText(text);
    if (tip == tip_)
        return false;
    tip_ = std::move(tip);
    return true;
}

// Builds an a(iiay) array with one (width, height, bytes) tuple per stored pixmap, in stored
// order. With empty set, it returns an empty array, which is what the ToolTip property uses for
// its icon slot.
GVariant* PanelItem::Pixmaps(bool empty) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (!empty) {
        for (const PanelPixmap& p : pixmaps_) {
            // Element size 1 gives a plain byte array built from argb's bytes.
            GVariant* bytes =
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
            g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
        }
    }
    return g_variant_builder_end(&builder);
}

// Each known name gives a new floating value and any other name gives null. The three icon-name
// properties are empty strings, so IconPixmap is the only image offered.
GVariant* PanelItem::Property(const std::string& n) const {
    if (n == "Category")
        return g_variant_new_string("Hardware");
    if (n == "Id")
        return g_variant_new_string(BusText(id_).c_str());
    if (n == "Title")
        return g_variant_new_string(tip_.c_str());
    if (n == "Status")
        return g_variant_new_string("Active");
    if (n == "WindowId")
        return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName")
        return g_variant_new_string("");
    if (n == "IconPixmap")
        return Pixmaps(false);
    // ToolTip is (icon name, icon pixmaps, title, description): both names empty, no pixmaps, and
    // the tip as its title.
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", Pixmaps(true), tip_.c_str(), "");
    if (n == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (n == "Menu")
        return g_variant_new_object_path("/MenuBar");
    return nullptr;
}

void PanelItem::Call(const std::string& method, GVariant* args, BusReplyPtr reply) {
    const bool click =
        method == "Activate" || method == "ContextMenu" || method == "SecondaryActivate";
    // Only the three click methods and Scroll have a signature. Scroll passes the checks and is
    // answered but does nothing.
    const char* signature = click ? "(ii)" : method == "Scroll" ? "(is)" : nullptr;
    if (!signature) {
        reply->Fail(kUnknownMethodError, "no method " + method + " in org.kde.StatusNotifierItem");
        return;
    }
    // The type is checked before any g_variant_get below, so those reads always match the data.
    if (!args || !g_variant_is_of_type(args, G_VARIANT_TYPE(signature))) {
        reply->Fail(kInvalidArgsError, WrongArguments(method, signature, args));
        return;
    }
    // The reply goes out before click_ runs, so the caller's answer never waits on the handler.
    reply->Return(nullptr);
    if (click && click_) {
        gint32 x = 0, y = 0;
        g_variant_get(args, "(ii)", &x, &y);
        // SecondaryActivate plays as context false, the same as Activate; only ContextMenu is
        // true.
        click_(x, y, method == "ContextMenu");
    }
}

}  // namespace layer
