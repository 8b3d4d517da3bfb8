// desk windows, desk close, desk msgbox: the windows and message boxes of the
// machine's running programs, read from the run state and acted on through
// each program's process channel.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "desk/window_lookup.h"
#include "platform/machine/machine.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/window_record.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// WM_CLOSE, as the programs' headers number it.
constexpr int kCloseMessage = 0x0010;

const char kWindowsUsage[] = "  desk windows\n";

int ListWindows(const Args& args) {
    if (!args.empty())
        return Usage("windows");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    std::printf("# handle\tpid\tclass\ttitle\tvisible\n");
    for (const auto& w : layer::ListWindowRecords(folder)) {
        std::printf("%s\t%d\t%s\t%s\t%s\n", layer::HandleNumberText(w.handle).c_str(), w.owner.pid,
                    layer::EscapeField(w.className).c_str(), layer::EscapeField(w.title).c_str(),
                    layer::YesNo(w.visible));
    }
    return kOk;
}

const char kCloseUsage[] = "  desk close WINDOW        (a title, a class or a handle)\n";

// WINDOW names a window by handle, else by title, else by class; it must
// name exactly one.
int Close(const Args& args) {
    if (args.size() != 1)
        return Usage("close");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    const std::string& name = args[0];
    auto windows = layer::ListWindowRecords(folder);
    size_t found = 0;
    if (int code = FindNamedWindow(NamesOf(windows), name, "window", &found))
        return code;
    const auto& w = windows[found];
    if (layer::Status s = layer::PostToWindow(w.owner, w.handle, kCloseMessage, 0, 0); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

const char kMsgboxUsage[] =
    "  desk msgbox\n"
    "  desk msgbox answer ok|cancel|yes|no   (the newest open box)\n";

int Msgbox(const Args& args) {
    bool answering = args.size() == 2 && args[0] == "answer";
    if (!args.empty() && !answering)
        return Usage("msgbox");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto boxes = layer::ListMsgboxRecords(folder);
    if (!answering) {
        std::printf("# pid\tcaption\ttext\tbuttons\n");
        for (const auto& b : boxes) {
            std::printf("%d\t%s\t%s\t%s\n", b.owner.pid, layer::EscapeField(b.caption).c_str(),
                        layer::EscapeField(b.text).c_str(), b.buttons.c_str());
        }
        return kOk;
    }
    const std::string& word = args[1];
    if (word != "ok" && word != "cancel" && word != "yes" && word != "no")
        return Usage("msgbox");
    if (boxes.empty())
        return Fail(kMissing, "no message box is open");
    const auto& box = boxes.back();
    if (!box.HasButton(word))
        return Fail(kMissing, "the box \"" + box.caption + "\" has no button " + word + " (" +
                                  box.buttons + ")");
    if (layer::Status s = layer::AnswerMessageBox(box, word); !s)
        return Fail(kMissing, s.text());
    return kOk;
}

Registration windowsCommand({"windows", kWindowsUsage, ListWindows});
Registration closeCommand({"close", kCloseUsage, Close});
Registration msgboxCommand({"msgbox", kMsgboxUsage, Msgbox});

}  // namespace

}  // namespace desk
