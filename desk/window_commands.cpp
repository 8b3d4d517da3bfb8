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
#include "platform/machine/process_channel.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// WM_CLOSE, as the programs' headers number it.
constexpr int kCloseMessage = 0x0010;

// Run records of kind "window", in the order ByOwnerAndHandle returns them.
std::vector<layer::RunRecord> Windows(const fs::path& folder) {
    return ByOwnerAndHandle(folder, "window");
}

const char kWindowsUsage[] = "  desk windows\n";

int ListWindows(const Args& args) {
    if (!args.empty())
        return Usage("windows");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    // Title and class are escaped so a tab or newline in them cannot break the columns; handle and
    // visible are printed as stored.
    std::printf("# handle\tpid\tclass\ttitle\tvisible\n");
    for (const auto& r : Windows(folder)) {
        std::printf("%s\t%d\t%s\t%s\t%s\n", Field(r, "handle").c_str(), r.pid,
                    layer::EscapeField(Field(r, "class")).c_str(),
                    layer::EscapeField(Field(r, "title")).c_str(), Field(r, "visible").c_str());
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
    auto windows = Windows(folder);
    const layer::RunRecord* found = nullptr;
    // A nonzero code is already reported by the lookup, such as no window or several; on 0, found
    // points into windows.
    if (int code = FindNamedWindow(windows, name, "window", &found))
        return code;
    const auto& w = *found;
    // Posts WM_CLOSE, with both parameters 0, to the owning process identified by pid and start
    // time; desk returns once the request is sent, not when the window ends.
    if (layer::Status sent = layer::SendRequest(
            w.pid, w.startTime,
            {"post", Field(w, "handle"), std::to_string(kCloseMessage), "0", "0"});
        !sent)
        return Fail(kMissing, sent.text());
    return kOk;
}

const char kMsgboxUsage[] =
    "  desk msgbox\n"
    "  desk msgbox answer ok|cancel|yes|no   (the newest open box)\n";

std::vector<layer::RunRecord> Boxes(const fs::path& folder) {
    auto records = layer::ListRecords(folder, "msgbox");
    // Oldest first by the "opened" field; the ok flag is ignored, so a value that fails to parse
    // sorts as whatever Number returns.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        bool ok;
        return Number(Field(a, "opened"), &ok) < Number(Field(b, "opened"), &ok);
    });
    return records;
}

int Msgbox(const Args& args) {
    // Only "answer WORD" or no arguments are accepted; any other shape is a usage error.
    bool answering = args.size() == 2 && args[0] == "answer";
    if (!args.empty() && !answering)
        return Usage("msgbox");
    fs::path folder;
    if (!FindMachine(&folder))
        return Fail(kMissing, "no machine in " + folder.string());
    auto boxes = Boxes(folder);
    if (!answering) {
        std::printf("# pid\tcaption\ttext\tbuttons\n");
        for (const auto& r : boxes) {
            std::printf("%d\t%s\t%s\t%s\n", r.pid, layer::EscapeField(Field(r, "caption")).c_str(),
                        layer::EscapeField(Field(r, "text")).c_str(), Field(r, "buttons").c_str());
        }
        return kOk;
    }
    const std::string& word = args[1];
    if (word != "ok" && word != "cancel" && word != "yes" && word != "no")
        return Usage("msgbox");
    if (boxes.empty())
        return Fail(kMissing, "no message box is open");
    // After the sort, the last box is the newest open one.
    const auto& box = boxes.back();
    // Slashes around both sides make the match whole-word: "yes/no" becomes "/yes/no/", which
    // contains "/no/" but not "/o/".
    std::string buttons = "/" + Field(box, "buttons") + "/";
    if (buttons.find("/" + word + "/") == std::string::npos)
        return Fail(kMissing, "the box \"" + Field(box, "caption") + "\" has no button " + word +
                                  " (" + Field(box, "buttons") + ")");
    if (layer::Status sent = layer::SendRequest(box.pid, box.startTime, {"answer", box.id, word});
        !sent)
        return Fail(kMissing, sent.text());
    return kOk;
}

// Each registration adds its command, with usage text and handler, to desk's command table.
Registration windowsCommand({"windows", kWindowsUsage, ListWindows});
Registration closeCommand({"close", kCloseUsage, Close});
Registration msgboxCommand({"msgbox", kMsgboxUsage, Msgbox});

}  // namespace

}  // namespace desk
