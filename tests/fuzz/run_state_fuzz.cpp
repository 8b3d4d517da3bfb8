// Any bytes as a run-state record of this process, read the way desk reads
// records: through the typed listings. The input is the record's file name
// (KIND.ID) on its first line and its key=value text after it; the owner's
// lines come first, so that the record is live. Each record read must also
// come back the same when its owner publishes what was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/machine/dialog_record.h"
#include "platform/machine/machine.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/picture_record.h"
#include "platform/machine/run_state.h"
#include "platform/machine/serial_port_record.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/whole_file.h"
#include "platform/machine/window_record.h"
#include "tests/fuzz/fuzz_machine.h"

using fuzz_support::EmptyFolder;
using fuzz_support::Expect;

namespace {

// The fields a window record must keep through publishing and reading back; std::tie builds a
// tuple of references, so == compares them member by member.
auto Tie(const layer::WindowRecord& w) {
    return std::tie(w.owner, w.handle, w.className, w.title, w.visible, w.thread);
}
auto Tie(const layer::TrayRecord& t) {
    return std::tie(t.owner, t.window, t.id, t.icon, t.images, t.tip, t.message, t.added);
}
auto Tie(const layer::MenuItemRecord& i) {
    return std::tie(i.command, i.state, i.text, i.rect.left, i.rect.top, i.rect.right,
                    i.rect.bottom);
}
// Menus are compared in two steps: the header fields as one tie plus the item counts, and only
// when those match are the items compared pairwise through MenuItemRecord's Tie.
bool Same(const layer::MenuRecord& a, const layer::MenuRecord& b) {
    if (std::tie(a.owner, a.id, a.window, a.x, a.y, a.width, a.height, a.highlighted, a.opened) !=
            std::tie(b.owner, b.id, b.window, b.x, b.y, b.width, b.height, b.highlighted,
                     b.opened) ||
        a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (Tie(a.items[i]) != Tie(b.items[i]))
            return false;
    return true;
}
auto Tie(const layer::PictureRecord& p) {
    return std::tie(p.owner, p.window, p.number, p.width, p.height);
}
auto Tie(const layer::SerialPortRecord& s) {
    return std::tie(s.comName, s.device, s.socket, s.terminal, s.pid, s.startTime);
}

// A name the owner's own publishing could give a file: no folders, no
// line ends.
bool PlainName(std::string_view name) {
    // The string_view of length 3 is needed so that the NUL counts as a character to reject. For
    // example, "window.7" passes, while "a/b", "..", "" and any name of 200 or more characters
    // fail.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\n\0", 3)) == std::string_view::npos &&
           name.size() < 200;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 65536 bytes are skipped without running.
    if (size > 1 << 16)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The name runs up to the first newline. With no newline the whole input is the name and the
    // body is empty, so "window.12\ntitle=x" gives name "window.12" and body "title=x".
    const size_t nl = input.find('\n');
    const std::string_view name = input.substr(0, nl);
    const std::string_view body = nl == input.npos ? std::string_view() : input.substr(nl + 1);
    // The kind is everything before the first dot and the id everything after it, so "menu.a.b"
    // gives kind "menu" and id "a.b". A name with no dot is dropped.
    const size_t dot = name.find('.');
    if (dot == name.npos || !PlainName(name))
        return 0;
    const std::string kind(name.substr(0, dot));
    const std::string id(name.substr(dot + 1));

    const std::filesystem::path& folder = fuzz_support::MachineFolder();
    const std::filesystem::path run = layer::Machine::At(folder).RunFolder();
    // Emptying the run folder first means every listing below sees only this input's record.
    EmptyFolder(run);
    const layer::RecordOwner self = layer::ThisProcess();
    // The pid and start lines of this process go before the body, so any owner lines the input
    // carries come after them in the text.
    const std::string text = "pid=" + std::to_string(self.pid) +
                             "\nstart=" + std::to_string(self.startTime) + "\n" + std::string(body);
    // On disk the record is named KIND.PID.ID. For kind "window", pid 4321 and id "9" that is
    // window.4321.9.
    if (!layer::WriteFileAtomically(run / (kind + "." + std::to_string(self.pid) + "." + id), text,
                                    layer::Durability::kRenameOnly))
        return 0;  // a name the file system does not take

    // Every listing desk makes, whatever the kind.
    auto windows = layer::ListWindowRecords(folder);
    auto icons = layer::ListTrayRecords(folder);
    auto menus = layer::ListMenuRecords(folder);
    auto dialogs = layer::ListDialogRecords(folder);
    auto boxes = layer::ListMsgboxRecords(folder);
    auto ports = layer::ListSerialPortRecords(folder);
    // Pictures are looked up by the input's id rather than listed.
    auto picture = layer::FindPictureRecord(folder, id);
    // Every record a listing returns must also be found by the lookup for its own key.
    for (const auto& w : windows)
        Expect(layer::FindWindowRecord(folder, w.handle).has_value(), "a listed window not found");
    for (const auto& t : icons)
        Expect(layer::FindTrayRecord(folder, t.window, t.id).has_value(),
               "a listed icon not found");
    for (const auto& d : dialogs)
        Expect(layer::FindDialogRecord(folder, d.handle).has_value(), "a listed dialog not found");
    // The results of HasButton and Text are discarded; the calls only exercise them on whatever
    // values were parsed.
    for (const auto& b : boxes)
        for (const char* word : {"ok", "cancel", "yes", "no", ""})
            (void)b.HasButton(word);
    for (const auto& p : ports)
        (void)layer::FindSerialPortRecord(folder, p.comName);
    for (const auto& d : dialogs) {
        (void)d.rect.Text();
        for (const auto& c : d.controls)
            (void)c.rect.Text();
    }

    // What was read, published again by its owner, reads back the same.
    const std::string again = "the record read back differently after publishing it: " + kind;
    // Each record is republished alone into an emptied run folder, so the listing must give
    // exactly one record and it must equal the one read.
    for (const auto& w : windows) {
        EmptyFolder(run);
        Expect(layer::PublishWindowRecord(w).ok(), "publishing a window");
        auto back = layer::ListWindowRecords(folder);
        Expect(back.size() == 1 && Tie(back[0]) == Tie(w), again);
    }
    for (const auto& t : icons) {
        EmptyFolder(run);
        Expect(layer::PublishTrayRecord(t).ok(), "publishing an icon");
        auto back = layer::ListTrayRecords(folder);
        Expect(back.size() == 1 && Tie(back[0]) == Tie(t), again);
    }
    for (const auto& m : menus) {
        EmptyFolder(run);
        Expect(layer::PublishMenuRecord(m).ok(), "publishing a menu");
        auto back = layer::ListMenuRecords(folder);
        Expect(back.size() == 1 && Same(back[0], m), again);
    }
    for (const auto& d : dialogs) {
        EmptyFolder(run);
        Expect(layer::PublishDialogRecord(d).ok(), "publishing a dialog");
        auto back = layer::ListDialogRecords(folder);
        Expect(back.size() == 1 && back[0] == d, again);
    }
    for (const auto& b : boxes) {
        EmptyFolder(run);
        Expect(layer::PublishMsgboxRecord(b).ok(), "publishing a box");
        auto back = layer::ListMsgboxRecords(folder);
        Expect(back.size() == 1 && back[0] == b, again);
    }
    if (picture && PlainName(picture->window) && picture->window == id) {
        EmptyFolder(run);
        Expect(layer::PublishPictureRecord(*picture).ok(), "publishing a picture");
        auto back = layer::FindPictureRecord(folder, id);
        Expect(back && Tie(*back) == Tie(*picture), again);
    }
    for (const auto& p : ports) {
        // Ports whose comName would fail PlainName are not republished.
        if (!PlainName(p.comName))
            continue;
        EmptyFolder(run);
        Expect(layer::PublishSerialPortRecord(p).ok(), "publishing a port");
        auto back = layer::ListSerialPortRecords(folder);
        Expect(back.size() == 1 && Tie(back[0]) == Tie(p), again);
    }
    // The run folder is left empty after each input.
    EmptyFolder(run);
    return 0;
}
