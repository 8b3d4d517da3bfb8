// An open message box's run-state record: the box a program shows with
// MessageBox, as a person would read it (`desk msgbox`) and see it on the
// screen (its window, the places of its icon, text and buttons: `desk
// dialog`), and the answer a person gives through the owner's process
// channel when the machine's message boxes wait (`msgbox wait`).
//
// Written when the box opens, removed when it is answered or with the
// program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/dialog_record.h"
#include "platform/machine/run_state.h"

namespace layer {

// One button of a box, as it is drawn.
struct MsgboxButton {
    int id = 0;        // IDOK, IDCANCEL, IDYES, IDNO
    std::string word;  // as `desk msgbox answer` names it: "ok", "cancel", "yes", "no"
    std::string text;  // its caption, UTF-8, '&' before the access key
    bool isDefault = false;
    RecordRect rect;  // screen pixels

    bool operator==(const MsgboxButton&) const = default;
};

struct MsgboxRecord {
    RecordOwner owner;
    std::string id;       // the owner's number for the open box
    std::string caption;  // UTF-8
    std::string text;     // UTF-8
    std::string buttons;  // the answers' words: "ok", "ok/cancel", "yes/no"...
    std::string icon;     // "stop", "question", "exclamation", "information" or "none"
    uint64_t opened = 0;  // monotonic microseconds
    // Where it is on the screen: its window (a "#32770"), the icon (empty
    // without one), the text, and the buttons from left to right.
    uint64_t handle = 0;
    RecordRect rect;
    RecordRect iconRect;
    RecordRect textRect;
    std::vector<MsgboxButton> placedButtons;

    bool HasButton(const std::string& word) const;
    bool operator==(const MsgboxRecord&) const = default;
};

// Publishes (or replaces) the record of a box this process has open.
Status PublishMsgboxRecord(const MsgboxRecord& box);
void RemoveMsgboxRecord(const std::string& id);
// The machine's open boxes, oldest first.
std::vector<MsgboxRecord> ListMsgboxRecords(const std::filesystem::path& machineFolder);

// The owner's channel: "answer" ID WORD.
inline constexpr char kAnswerVerb[] = "answer";
Status AnswerMessageBox(const MsgboxRecord& box, const std::string& word);

}  // namespace layer
