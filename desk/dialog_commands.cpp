// desk dialog, desk press: the open dialogs of the machine's running
// programs, read from their run-state records, and a button pressed (or
// Enter or Esc typed) through the owner's process channel, as a person at
// the machine would.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/machine/dialog_record.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_record.h"
#include "platform/win32.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

constexpr char kDialogClass[] = "#32770";
constexpr char kButtonKind[] = "button";

std::vector<WindowName> Names(const std::vector<layer::DialogRecord>& dialogs) {
    std::vector<WindowName> names;
    for (const auto& d : dialogs)
        names.push_back({d.handle, d.title, kDialogClass});
    return names;
}

// WINDOW names a dialog by handle, else by title, else by class: every
// dialog is a "#32770".
int FindDialog(const std::vector<layer::DialogRecord>& dialogs, const std::string& name,
               const layer::DialogRecord** found) {
    size_t index = 0;
    if (int code = FindNamedWindow(Names(dialogs), name, "dialog", &index))
        return code;
    *found = &dialogs[index];
    return kOk;
}

const char kDialogUsage[] =
    "  desk dialog [WINDOW]     (a dialog's controls; every open dialog without WINDOW)\n";

int ListDialog(const Args& args) {
    if (args.size() > 1)
        return Usage("dialog");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto dialogs = layer::ListDialogRecords(folder);
    std::vector<const layer::DialogRecord*> shown;
    if (args.empty()) {
        for (const auto& d : dialogs)
            shown.push_back(&d);
    } else {
        const layer::DialogRecord* one = nullptr;
        if (int code = FindDialog(dialogs, args[0], &one))
            return code;
        shown.push_back(one);
    }
    std::printf("# window\tid\tclass\ttext\tleft\ttop\tright\tbottom\tvisible\n");
    for (const layer::DialogRecord* d : shown) {
        // The dialog itself first: its template number, title and frame.
        std::string window = layer::HandleNumberText(d->handle);
        std::printf("%s\t%d\tdialog\t%s\t%s\t%s\n", window.c_str(), d->templateNumber,
                    layer::EscapeField(d->title).c_str(), d->rect.Text().c_str(),
                    layer::YesNo(d->visible));
        for (const layer::ControlRecord& c : d->controls) {
            std::printf("%s\t%d\t%s\t%s\t%s\t%s\n", window.c_str(), c.id, c.kind.c_str(),
                        layer::EscapeField(c.text).c_str(), c.rect.Text().c_str(),
                        layer::YesNo(c.visible));
        }
    }
    return kOk;
}

const char kPressUsage[] =
    "  desk press WINDOW BUTTON (a button by id or text; {enter} or {esc} for the keys)\n";

int Press(const Args& args) {
    if (args.size() != 2 || args[1].empty())
        return Usage("press");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto dialogs = layer::ListDialogRecords(folder);
    const layer::DialogRecord* dialog = nullptr;
    if (int code = FindDialog(dialogs, args[0], &dialog))
        return code;
    const std::string& button = args[1];
    uint64_t target = dialog->handle;
    UINT message = BM_CLICK;
    WPARAM wParam = 0;
    if (Lower(button) == "{enter}" || Lower(button) == "{esc}") {
        // Keys go to the dialog, whose manager turns them into commands.
        message = WM_KEYDOWN;
        wParam = Lower(button) == "{enter}" ? VK_RETURN : VK_ESCAPE;
    } else {
        const auto& controls = dialog->controls;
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
            return Fail(kMissing, "the dialog " + args[0] + " has no button " + button);
        target = found->handle;
    }
    if (layer::Status s = layer::PostToWindow(dialog->owner, target, message, wParam, 0); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

Registration dialogCommand({"dialog", kDialogUsage, ListDialog});
Registration pressCommand({"press", kPressUsage, Press});

}  // namespace

}  // namespace desk
