// desk dialog, desk press: the open dialogs and message boxes of the
// machine's running programs, read from their run-state records, and a
// button pressed (or Enter or Esc typed) through the owner's process
// channel, as a person at the machine would.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/machine/dialog_record.h"
#include "platform/machine/machine.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/window_record.h"
#include "platform/win32.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

constexpr char kDialogClass[] = "#32770";
constexpr char kButtonKind[] = "button";

// What WINDOW may name: a dialog, or a message box (a "#32770" too).
struct OpenDialogs {
    std::vector<layer::DialogRecord> dialogs;
    std::vector<layer::MsgboxRecord> boxes;
};

struct Named {
    const layer::DialogRecord* dialog = nullptr;
    const layer::MsgboxRecord* box = nullptr;
};

OpenDialogs ListOpen(const fs::path& folder) {
    return {layer::ListDialogRecords(folder), layer::ListMsgboxRecords(folder)};
}

// WINDOW names a dialog or box by handle, else by title, else by class:
// every one is a "#32770".
int FindDialog(const OpenDialogs& open, const std::string& name, Named* found) {
    std::vector<WindowName> names;
    for (const auto& d : open.dialogs)
        names.push_back({d.handle, d.title, kDialogClass});
    for (const auto& b : open.boxes)
        names.push_back({b.handle, b.caption, kDialogClass});
    size_t index = 0;
    if (int code = FindNamedWindow(names, name, "dialog", &index))
        return code;
    if (index < open.dialogs.size())
        found->dialog = &open.dialogs[index];
    else
        found->box = &open.boxes[index - open.dialogs.size()];
    return kOk;
}

void PrintDialog(const layer::DialogRecord& d) {
    // The dialog itself first: its template number, title and frame.
    std::string window = layer::HandleNumberText(d.handle);
    std::printf("%s\t%d\tdialog\t%s\t%s\t%s\n", window.c_str(), d.templateNumber,
                layer::EscapeField(d.title).c_str(), d.rect.Text().c_str(),
                layer::YesNo(d.visible));
    for (const layer::ControlRecord& c : d.controls) {
        std::printf("%s\t%d\t%s\t%s\t%s\t%s\n", window.c_str(), c.id, c.kind.c_str(),
                    layer::EscapeField(c.text).c_str(), c.rect.Text().c_str(),
                    layer::YesNo(c.visible));
    }
}

// A box as a dialog of its parts: the box (id 0), its icon and text (no
// id) and its buttons.
void PrintBox(const layer::MsgboxRecord& b) {
    std::string window = layer::HandleNumberText(b.handle);
    std::printf("%s\t0\tmsgbox\t%s\t%s\tyes\n", window.c_str(),
                layer::EscapeField(b.caption).c_str(), b.rect.Text().c_str());
    if (b.icon != "none")
        std::printf("%s\t-1\ticon\t%s\t%s\tyes\n", window.c_str(), b.icon.c_str(),
                    b.iconRect.Text().c_str());
    std::printf("%s\t-1\tstatic\t%s\t%s\tyes\n", window.c_str(), layer::EscapeField(b.text).c_str(),
                b.textRect.Text().c_str());
    for (const layer::MsgboxButton& button : b.placedButtons) {
        std::printf("%s\t%d\tbutton\t%s\t%s\tyes\n", window.c_str(), button.id,
                    layer::EscapeField(button.text).c_str(), button.rect.Text().c_str());
    }
}

const char kDialogUsage[] =
    "  desk dialog [WINDOW]     (a dialog's or message box's controls; every open one without "
    "WINDOW)\n";

int ListDialog(const Args& args) {
    if (args.size() > 1)
        return Usage("dialog");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    OpenDialogs open = ListOpen(folder);
    std::vector<Named> shown;
    if (args.empty()) {
        for (const auto& d : open.dialogs)
            shown.push_back({&d, nullptr});
        for (const auto& b : open.boxes)
            shown.push_back({nullptr, &b});
    } else {
        Named one;
        if (int code = FindDialog(open, args[0], &one))
            return code;
        shown.push_back(one);
    }
    std::printf("# window\tid\tclass\ttext\tleft\ttop\tright\tbottom\tvisible\n");
    for (const Named& n : shown) {
        if (n.dialog)
            PrintDialog(*n.dialog);
        else
            PrintBox(*n.box);
    }
    return kOk;
}

const char kPressUsage[] =
    "  desk press WINDOW BUTTON (a dialog's or message box's button by id or text, a box's also\n"
    "                           by its answer word; {enter} or {esc} for the keys)\n";

bool IsKey(const std::string& button) {
    return Lower(button) == "{enter}" || Lower(button) == "{esc}";
}

int PressDialog(const layer::DialogRecord& dialog, const std::string& name,
                const std::string& button) {
    uint64_t target = dialog.handle;
    UINT message = BM_CLICK;
    WPARAM wParam = 0;
    if (IsKey(button)) {
        // Keys go to the dialog, whose manager turns them into commands.
        message = WM_KEYDOWN;
        wParam = Lower(button) == "{enter}" ? VK_RETURN : VK_ESCAPE;
    } else {
        const auto& controls = dialog.controls;
        const layer::ControlRecord* found = nullptr;
        bool isNumber = false;
        uint64_t id = Number(button, &isNumber);
        for (const auto& c : controls) {
            if (c.kind == kButtonKind && isNumber &&
                static_cast<int64_t>(c.id) == static_cast<int64_t>(id))
                found = &c;
        }
        for (const auto& c : controls) {
            if (!found && c.kind == kButtonKind && c.text == button)
                found = &c;
        }
        for (const auto& c : controls) {
            if (!found && c.kind == kButtonKind && Plain(c.text) == Plain(button))
                found = &c;
        }
        if (!found)
            return Fail(kMissing, "the dialog " + name + " has no button " + button);
        target = found->handle;
    }
    if (layer::Status s = layer::PostToWindow(dialog.owner, target, message, wParam, 0); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

// A box's buttons are drawn, not windows: a click is the command it sends
// its box (WM_COMMAND with the button's id), and the box takes the keys.
int PressBox(const layer::MsgboxRecord& box, const std::string& name, const std::string& button) {
    UINT message = WM_KEYDOWN;
    WPARAM wParam = 0;
    if (Lower(button) == "{enter}") {
        wParam = VK_RETURN;
    } else if (Lower(button) == "{esc}") {
        // As on the platform, Esc is Cancel, or OK alone; a Yes/No box has
        // no answer for it.
        if (!box.HasButton("cancel") && box.buttons != "ok")
            return Fail(kMissing, "the box " + name + " takes no {esc}: it has no Cancel (" +
                                      box.buttons + ")");
        wParam = VK_ESCAPE;
    } else {
        const layer::MsgboxButton* found = nullptr;
        bool isNumber = false;
        uint64_t id = Number(button, &isNumber);
        for (const auto& b : box.placedButtons) {
            if (!found && isNumber && static_cast<int64_t>(b.id) == static_cast<int64_t>(id))
                found = &b;
        }
        for (const auto& b : box.placedButtons) {
            if (!found && (b.text == button || b.word == Lower(button)))
                found = &b;
        }
        for (const auto& b : box.placedButtons) {
            if (!found && Plain(b.text) == Plain(button))
                found = &b;
        }
        if (!found)
            return Fail(kMissing,
                        "the box " + name + " has no button " + button + " (" + box.buttons + ")");
        message = WM_COMMAND;
        wParam = MAKEWPARAM(found->id, BN_CLICKED);
    }
    if (layer::Status s = layer::PostToWindow(box.owner, box.handle, message, wParam, 0); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

int Press(const Args& args) {
    if (args.size() != 2 || args[1].empty())
        return Usage("press");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    OpenDialogs open = ListOpen(folder);
    Named named;
    if (int code = FindDialog(open, args[0], &named))
        return code;
    if (named.dialog)
        return PressDialog(*named.dialog, args[0], args[1]);
    return PressBox(*named.box, args[0], args[1]);
}

Registration dialogCommand({"dialog", kDialogUsage, ListDialog});
Registration pressCommand({"press", kPressUsage, Press});

}  // namespace

}  // namespace desk
