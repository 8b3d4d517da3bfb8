// Any calls a program of the user can make on the tray icon's item and menu
// objects, mixed with the owner's menu opening and closing: every call gets
// exactly one answer, nothing stays asked once the item ends, and nothing
// crashes. Arguments are the fuzzer's bytes read as a GVariant of the
// method's own signature or of another one.
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/panel_item.h"
#include "platform/desktop/panel_menu.h"

namespace {

// Replies made but not yet answered: each CountedReply adds one when made and takes it back when
// answered, so after every input it must be zero again.
int unanswered = 0;

// A reply that traps when answered twice or let go of unanswered, so each Call must end in exactly
// one Return or Fail.
class CountedReply : public layer::BusReply {
  public:
    CountedReply() { ++unanswered; }
    ~CountedReply() override {
        // Every reply is given before it is let go of.
        if (!given_)
            __builtin_trap();
    }
    // Sinking and then unreferencing frees a floating value and leaves a non-floating one's count
    // as it was.
    void Return(GVariant* value) override {
        Give();
        if (value)
            g_variant_unref(g_variant_ref_sink(value));
    }
    void Fail(const std::string&, const std::string&) override { Give(); }

  private:
    void Give() {
        if (given_)
            __builtin_trap();  // answered twice
        given_ = true;
        --unanswered;
    }
    bool given_ = false;
};

// Besides the methods of both objects, a made-up name and the empty one are sent.
const char* const kMethods[] = {
    "GetLayout",
    "GetGroupProperties",
    "GetProperty",
    "Event",
    "EventGroup",
    "AboutToShow",
    "AboutToShowGroup",
    "Activate",
    "ContextMenu",
    "SecondaryActivate",
    "Scroll",
    "NoSuchMethod",
    "",
};
// Read when the pick byte is 200 or more; some, like "(ay)" or "(a{sv})", belong to none of the
// methods.
const char* const kSignatures[] = {
    "(iias)", "(aias)", "(is)", "(isvu)", "(a(isvu))", "(i)",  "(ai)",    "(ii)",
    "(is)",   "()",     "(s)",  "(v)",    "(iiii)",    "(ay)", "(a{sv})",
};
// Activate, ContextMenu, SecondaryActivate and unknown names all fall through to "(ii)".
const char* OwnSignature(const std::string& method) {
    if (method == "GetLayout")
        return "(iias)";
    if (method == "GetGroupProperties")
        return "(aias)";
    if (method == "GetProperty")
        return "(is)";
    if (method == "Event")
        return "(isvu)";
    if (method == "EventGroup")
        return "(a(isvu))";
    if (method == "AboutToShow")
        return "(i)";
    if (method == "AboutToShowGroup")
        return "(ai)";
    if (method == "Scroll")
        return "(is)";
    return "(ii)";
}

// Once the input is used up, Byte gives 0 and Bytes gives what is left, so with 3 bytes left
// Bytes(5) returns 3 and a short input never reads past its end.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        n = n < size ? n : size;
        std::vector<uint8_t> out(data, data + n);
        data += n;
        size -= n;
        return out;
    }
};

// Entries of a menu from the bytes: commands the panel's events can name.
std::vector<layer::PanelMenuEntry> Entries(Reader& in) {
    std::vector<layer::PanelMenuEntry> entries;
    // Zero to four entries.
    int count = in.Byte() % 5;
    for (int i = 0; i < count; ++i) {
        uint8_t b = in.Byte();
        layer::PanelMenuEntry e;
        e.separator = b & 1;
        e.grayed = b & 2;
        e.checked = b & 4;
        // For b = 0x2A: not a separator, grayed, unchecked, command 42 >> 3 = 5.
        e.command = e.separator ? 0 : (b >> 3);
        // Labels are up to seven raw bytes, not necessarily UTF-8.
        std::vector<uint8_t> label = in.Bytes(in.Byte() % 8);
        e.label.assign(label.begin(), label.end());
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GMainContext* context = g_main_context_new();
    Reader in{data, size};
    // Decides whether the owner answers a click by opening its menu at once.
    bool opensOnClick = in.Byte() & 1;
    std::optional<layer::PanelMenu> menu;
    layer::PanelMenuOwner owner;
    int clicks = 0;
    // The callbacks reach the menu through `menu`, so it is emplaced only after they are set.
    owner.wanted = [&] {
        ++clicks;
        if (opensOnClick)
            menu->OwnerMenuOpened({{1, "&Disable"}, {0, "", true}, {3, "Cancel"}}, true);
    };
    owner.done = [&](uint32_t) { menu->OwnerMenuClosed(); };
    owner.emit = [](const char*, GVariant* args) {
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
    };
    menu.emplace(context, owner);
    // Made after the menu, since its click handler calls the menu.
    layer::PanelItem item("kestrand", [&](int, int, bool) { menu->IconClicked(); });

    // Ops 0 to 4 drive the owner's side and its waits directly; 5 to 7 make a bus call.
    while (in.size) {
        uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
                menu->OwnerMenuOpened(Entries(in), in.Byte() & 1);
                continue;
            case 1:
                menu->OwnerMenuClosed();
                continue;
            case 2:
                menu->AnswerWaitEnded();
                continue;
            case 3:
                menu->UnshownWaitEnded();
                continue;
            case 4:
                menu->PanelGone();
                continue;
            default:
                break;
        }
        std::string method = kMethods[in.Byte() % (sizeof kMethods / sizeof *kMethods)];
        uint8_t pick = in.Byte();
        // Pick 210 takes kSignatures[210 % 15], which is "(iias)".
        const char* signature =
            pick < 200 ? OwnSignature(method)
                       : kSignatures[pick % (sizeof kSignatures / sizeof *kSignatures)];
        // At most 255 bytes, fewer near the end of the input.
        std::vector<uint8_t> bytes = in.Bytes(in.Byte());
        // The bytes are given as not trusted, so GVariant checks them when they are read.
        GVariant* raw = g_variant_new_from_data(G_VARIANT_TYPE(signature), bytes.data(),
                                                bytes.size(), FALSE, nullptr, nullptr);
        // Untrusted bytes in their normal form, as the bus would deliver them.
        GVariant* args = g_variant_ref_sink(g_variant_get_normal_form(raw));
        // args holds its own reference, so the raw value can go before the call.
        g_variant_unref(g_variant_ref_sink(raw));
        // An op with bit 7 set, such as 0x85, sends any method to the item instead of the menu.
        bool toItem = method == "Activate" || method == "ContextMenu" ||
                      method == "SecondaryActivate" || method == "Scroll" || (op & 0x80);
        if (toItem)
            item.Call(method, args, std::make_unique<CountedReply>());
        else
            menu->Call(method, args, std::make_unique<CountedReply>());
        g_variant_unref(args);
        // The method name is also tried as a property name; whatever comes back is released.
        GVariant* property = toItem ? item.Property(method) : menu->Property(method);
        if (property)
            g_variant_unref(g_variant_ref_sink(property));
    }
    // The item ends: whatever still waits is answered.
    menu->Close();
    // Close must answer everything still waiting, leaving nothing waiting and no reply unanswered.
    if (menu->Waiting() != 0 || unanswered != 0)
        __builtin_trap();
    // The menu goes before the context it was made with.
    menu.reset();
    g_main_context_unref(context);
    return 0;
}
