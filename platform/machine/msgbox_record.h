// An open message box's run-state record: the box a program shows with
// MessageBox, as a person would read it (`desk msgbox`), and the answer a
// person gives through the owner's process channel when the machine's
// message boxes wait (`msgbox wait`).
//
// Written when the box opens, removed when it is answered or with the
// program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/run_state.h"
#include "platform/status.h"

namespace layer {

struct MsgboxRecord {
    RecordOwner owner;
    std::string id;       // the owner's number for the open box
    std::string caption;  // UTF-8
    std::string text;     // UTF-8
    std::string buttons;  // the answers' words: "ok", "ok/cancel", "yes/no"...
    std::string icon;
    uint64_t opened = 0;  // monotonic microseconds

    bool HasButton(const std::string& word) const;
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
