// An open message box's run-state record (see msgbox_record.h).
#include "platform/machine/msgbox_record.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/base/fields.h"
#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/process_channel.h"

namespace layer {

namespace {

// Every function below passes this kind, so publishing, removing and listing all reach the same
// set of run-state records.
constexpr char kKind[] = "msgbox";
// One field per button, button.0 onwards from left to right: id, word,
// default (yes/no), left, top, right, bottom, text (the text last: it alone
// may hold a tab).
constexpr char kButtonPrefix[] = "button.";
// The seven are id, word, default and the four rect coordinates. The text is kept apart because it
// is last and alone may hold a tab, so only the leading seven are split off.
constexpr size_t kButtonParts = 7;

// Reads four whitespace-separated integers. For example, "10 20 110 45" gives left 10, top 20,
// right 110 and bottom 45. If a value is missing or not a number, the stream fails and a
// default-constructed rect comes back instead of a partly filled one.
RecordRect ParseRect(const std::string& text) {
    RecordRect r;
    std::istringstream in(text);
    in >> r.left >> r.top >> r.right >> r.bottom;
    return in ? r : RecordRect{};
}

// Rebuilds a box from a listed run record, reading back the same field names that
// PublishMsgboxRecord writes.
MsgboxRecord FromRun(const RunRecord& r) {
    MsgboxRecord b;
    b.owner = r.Owner();
    b.id = r.id;
    b.caption = r.Field("caption");
    b.text = r.Field("text");
    b.buttons = r.Field("buttons");
    b.icon = r.Field("icon");
    b.opened = ParseRecordNumber(r.Field("opened"));
    b.handle = ParseRecordNumber(r.Field("handle"));
    b.rect = ParseRect(r.Field("rect"));
    b.iconRect = ParseRect(r.Field("icon_rect"));
    b.textRect = ParseRect(r.Field("text_rect"));
    // Buttons are read from button.0 upwards. The loop stops at the first empty field or the first
    // one that does not split into seven leading parts, so any buttons after such a gap are not
    // read.
    for (size_t i = 0;; ++i) {
        std::string value = r.Field(kButtonPrefix + std::to_string(i));
        if (value.empty())
            break;
        std::string text;
        auto parts = SplitLeadingFields(value, kButtonParts, &text);
        if (parts.size() != kButtonParts)
            break;
        // The four coordinate parts are joined with spaces so ParseRect can read them. Only the
        // exact word "yes" marks the default, and atoi gives an id of 0 for a non-numeric part.
        b.placedButtons.push_back(
            MsgboxButton{std::atoi(parts[0].c_str()), parts[1], text, parts[2] == "yes",
                         ParseRect(parts[3] + " " + parts[4] + " " + parts[5] + " " + parts[6])});
    }
    return b;
}

}  // namespace

// Both sides are wrapped in slashes so only whole entries match. With buttons "ok/cancel", "ok"
// finds "/ok/" in "/ok/cancel/", but "can" does not, because "/can/" is absent.
bool MsgboxRecord::HasButton(const std::string& word) const {
    return ("/" + buttons + "/").find("/" + word + "/") != std::string::npos;
}

Status PublishMsgboxRecord(const MsgboxRecord& box) {
    std::map<std::string, std::string> fields = {{"caption", box.caption},
                                                 {"text", box.text},
                                                 {"buttons", box.buttons},
                                                 {"icon", box.icon},
                                                 {"opened", std::to_string(box.opened)},
                                                 {"handle", HandleNumberText(box.handle)},
                                                 {"rect", box.rect.Text()},
                                                 {"icon_rect", box.iconRect.Text()},
                                                 {"text_rect", box.textRect.Text()}};
    for (size_t i = 0; i < box.placedButtons.size(); ++i) {
        const MsgboxButton& b = box.placedButtons[i];
        // FromRun reads back seven leading fields before the text, so the rect's text has to
        // supply four of them here. The text goes last since it may itself contain a tab.
        fields[kButtonPrefix + std::to_string(i)] = std::to_string(b.id) + "\t" + b.word + "\t" +
                                                    YesNo(b.isDefault) + "\t" + b.rect.Text() +
                                                    "\t" + b.text;
    }
    // The box's id is the record id, so publishing again with the same id replaces the earlier
    // record.
    return PublishRunRecord(kKind, box.id, fields);
}

void RemoveMsgboxRecord(const std::string& id) {
    RemoveRecord(kKind, id);
}

std::vector<MsgboxRecord> ListMsgboxRecords(const std::filesystem::path& machineFolder) {
    // Records are ordered by their opened time, so the oldest box comes first.
    return ListTypedRecords(
        machineFolder, kKind, FromRun,
        [](const MsgboxRecord& a, const MsgboxRecord& b) { return a.opened < b.opened; });
}

Status AnswerMessageBox(const MsgboxRecord& box, const std::string& word) {
    // The answer goes to the owner named by pid and start time, as the answer verb, the box id and
    // the word. Success only means the datagram was sent, not that the box accepted the word. A
    // failed send is reported as ERROR_INVALID_WINDOW_HANDLE carrying the send's own text.
    if (Status sent = SendRequest(box.owner.pid, box.owner.startTime, {kAnswerVerb, box.id, word});
        !sent)
        return Status::Failure(ERROR_INVALID_WINDOW_HANDLE, sent.text());
    return Status::Ok();
}

}  // namespace layer
