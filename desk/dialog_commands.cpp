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
#include "platform/machine/machine.h"
#include "platform/machine/process_channel.h"
#include "platform/win32.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

struct Control {
    std::string handle;
    std::string id;
    std::string kind;
    std::string rect;  // left, top, right, bottom, tab-separated
    std::string visible;
    std::string text;
};

// The record's `control.NNN` fields, in the template's order (the keys sort
// by it): handle, id, class, left, top, right, bottom, visible, text.
std::vector<Control> ControlsOf(const layer::RunRecord& dialog) {
    std::vector<Control> controls;
    for (const auto& [key, value] : dialog.fields) {
        if (key.rfind("control.", 0) != 0)
            continue;
        std::vector<std::string> parts;
        size_t start = 0;
        while (parts.size() < 8) {
            size_t tab = value.find('\t', start);
            if (tab == std::string::npos)
                break;
            parts.push_back(value.substr(start, tab - start));
            start = tab + 1;
        }
        if (parts.size() != 8)
            continue;
        controls.push_back(Control{parts[0], parts[1], parts[2],
                                   parts[3] + "\t" + parts[4] + "\t" + parts[5] + "\t" + parts[6],
                                   parts[7], value.substr(start)});
    }
    return controls;
}

std::vector<layer::RunRecord> Dialogs(const fs::path& folder) {
    return ByOwnerAndHandle(folder, "dialog");
}

// WINDOW names a dialog by handle, else by title, else by class: every
// dialog is a "#32770".
int FindDialog(const std::vector<layer::RunRecord>& dialogs, const std::string& name,
               const layer::RunRecord** found) {
    return FindNamedWindow(dialogs, name, "dialog", found, "#32770");
}

const char kDialogUsage[] =
    "  desk dialog [WINDOW]     (a dialog's controls; every open dialog without WINDOW)\n";

int ListDialog(const Args& args) {
    if (args.size() > 1)
        return Usage("dialog");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto dialogs = Dialogs(folder);
    std::vector<const layer::RunRecord*> shown;
    if (args.empty()) {
        for (const auto& r : dialogs)
            shown.push_back(&r);
    } else {
        const layer::RunRecord* one = nullptr;
        if (int code = FindDialog(dialogs, args[0], &one))
            return code;
        shown.push_back(one);
    }
    std::printf("# window\tid\tclass\ttext\tleft\ttop\tright\tbottom\tvisible\n");
    for (const layer::RunRecord* r : shown) {
        // The dialog itself first: its template number, title and frame.
        std::string window = Field(*r, "handle");
        std::printf("%s\t%s\tdialog\t%s\t%s\t%s\n", window.c_str(), Field(*r, "template").c_str(),
                    layer::EscapeField(Field(*r, "title")).c_str(), Field(*r, "rect").c_str(),
                    Field(*r, "visible").c_str());
        for (const Control& c : ControlsOf(*r)) {
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", window.c_str(), c.id.c_str(), c.kind.c_str(),
                        layer::EscapeField(c.text).c_str(), c.rect.c_str(), c.visible.c_str());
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
    auto dialogs = Dialogs(folder);
    const layer::RunRecord* dialog = nullptr;
    if (int code = FindDialog(dialogs, args[0], &dialog))
        return code;
    const std::string& button = args[1];
    std::string target = Field(*dialog, "handle");
    UINT message = BM_CLICK;
    WPARAM wParam = 0;
    if (Lower(button) == "{enter}" || Lower(button) == "{esc}") {
        // Keys go to the dialog, whose manager turns them into commands.
        message = WM_KEYDOWN;
        wParam = Lower(button) == "{enter}" ? VK_RETURN : VK_ESCAPE;
    } else {
        auto controls = ControlsOf(*dialog);
        const Control* found = nullptr;
        bool isNumber = false;
        uint64_t id = Number(button, &isNumber);
        for (const Control& c : controls) {
            bool ok;
            if (c.kind == "button" && isNumber &&
                static_cast<int64_t>(Number(c.id, &ok)) == static_cast<int64_t>(id))
                found = &c;
        }
        for (const Control& c : controls) {
            if (!found && c.kind == "button" && c.text == button)
                found = &c;
        }
        for (const Control& c : controls) {
            if (!found && c.kind == "button" && Plain(c.text) == Plain(button))
                found = &c;
        }
        if (!found)
            return Fail(kMissing, "the dialog " + args[0] + " has no button " + button);
        target = found->handle;
    }
    if (layer::Status sent = layer::SendRequest(
            dialog->pid, dialog->startTime,
            {"post", target, std::to_string(message), std::to_string(wParam), "0"});
        !sent)
        return Fail(kMissing, sent.text());
    return kOk;
}

Registration dialogCommand({"dialog", kDialogUsage, ListDialog});
Registration pressCommand({"press", kPressUsage, Press});

}  // namespace

}  // namespace desk
