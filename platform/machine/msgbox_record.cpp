// An open message box's run-state record (see msgbox_record.h).
#include "platform/machine/msgbox_record.h"

#include <algorithm>

#include "platform/calls/win_base.h"
#include "platform/machine/process_channel.h"

namespace layer {

namespace {

constexpr char kKind[] = "msgbox";

MsgboxRecord FromRun(const RunRecord& r) {
    MsgboxRecord b;
    b.owner = r.Owner();
    b.id = r.id;
    b.caption = r.Field("caption");
    b.text = r.Field("text");
    b.buttons = r.Field("buttons");
    b.icon = r.Field("icon");
    b.opened = ParseRecordNumber(r.Field("opened"));
    return b;
}

}  // namespace

bool MsgboxRecord::HasButton(const std::string& word) const {
    return ("/" + buttons + "/").find("/" + word + "/") != std::string::npos;
}

Status PublishMsgboxRecord(const MsgboxRecord& box) {
    return PublishRunRecord(kKind, box.id,
                            {{"caption", box.caption},
                             {"text", box.text},
                             {"buttons", box.buttons},
                             {"icon", box.icon},
                             {"opened", std::to_string(box.opened)}});
}

void RemoveMsgboxRecord(const std::string& id) {
    RemoveRecord(kKind, id);
}

std::vector<MsgboxRecord> ListMsgboxRecords(const std::filesystem::path& machineFolder) {
    std::vector<MsgboxRecord> boxes;
    for (const RunRecord& r : ListRecords(machineFolder, kKind))
        boxes.push_back(FromRun(r));
    std::stable_sort(boxes.begin(), boxes.end(), [](const MsgboxRecord& a, const MsgboxRecord& b) {
        return a.opened < b.opened;
    });
    return boxes;
}

Status AnswerMessageBox(const MsgboxRecord& box, const std::string& word) {
    if (Status sent = SendRequest(box.owner.pid, box.owner.startTime, {kAnswerVerb, box.id, word});
        !sent)
        return Status::Failure(ERROR_INVALID_WINDOW_HANDLE, sent.text());
    return Status::Ok();
}

}  // namespace layer
