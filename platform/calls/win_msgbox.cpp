// Message boxes (see win_msgbox.h).
#include "platform/calls/win_msgbox.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/process_channel.h"
#include "platform/calls/thread_queue.h"
#include "platform/calls/win_codepage.h"
#include "platform/calls/win_message.h"

namespace {

using layer::ThreadQueue;

// One button, named by the word the answer command uses and returned to the caller as its id.
struct Button {
    const char* word;  // as `desk msgbox answer` names it
    int id;
};

struct ButtonSet {
    UINT type;
    std::vector<Button> buttons;
    int safe;  // what `auto` answers
};

// The table is looked up by the type's low nibble. The safe answer is OK for MB_OK, otherwise
// Cancel where offered, else No. MB_OK is 0, so a type whose low nibble is 0 gets a single OK.
const ButtonSet kButtonSets[] = {
    {MB_OK, {{"ok", IDOK}}, IDOK},
    {MB_OKCANCEL, {{"ok", IDOK}, {"cancel", IDCANCEL}}, IDCANCEL},
    {MB_YESNOCANCEL, {{"yes", IDYES}, {"no", IDNO}, {"cancel", IDCANCEL}}, IDCANCEL},
    {MB_YESNO, {{"yes", IDYES}, {"no", IDNO}}, IDNO},
};

// Only bits 0xF0 are read. An icon value other than these four, including none at all, yields
// "none".
const char* IconName(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONSTOP:
            return "stop";
        case MB_ICONQUESTION:
            return "question";
        case MB_ICONEXCLAMATION:
            return "exclamation";
        case MB_ICONINFORMATION:
            return "information";
        default:
            return "none";
    }
}

// The words are joined with '/' in table order: MB_YESNOCANCEL gives "yes/no/cancel".
std::string ButtonsText(const ButtonSet& set) {
    std::string text;
    for (const Button& b : set.buttons) {
        if (!text.empty())
            text += '/';
        text += b.word;
    }
    return text;
}

// It returns "?" when the id is not one of the set's buttons.
const char* WordOf(const ButtonSet& set, int id) {
    for (const Button& b : set.buttons) {
        if (b.id == id)
            return b.word;
    }
    return "?";
}

// The box is shared by the open-box map and the waiting thread. queue is the opener's thread
// queue, so ServeAnswer, running on the channel thread, can wake that thread.
struct Box {
    const ButtonSet* set = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    int answer = 0;  // guarded by OpenBoxes::lock; 0 while open
};

struct OpenBoxes {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Box>> boxes;
    // Ids are decimal strings "1", "2", … and are never reused within the process.
    uint64_t next = 1;
};

OpenBoxes& Boxes() {
    static OpenBoxes* boxes = new OpenBoxes;  // the channel thread outlives static destructors
    return *boxes;
}

// `answer ID WORD` from `desk msgbox answer`. A word the box does not offer
// is ignored: desk checks it against the published buttons first.
void ServeAnswer(const std::vector<std::string>& fields) {
    // fields are the box id and the button word.
    if (fields.size() != 2)
        return;
    OpenBoxes& open = Boxes();
    std::lock_guard<std::mutex> guard(open.lock);
    auto it = open.boxes.find(fields[0]);
    // An unknown id or an already answered box is ignored, so the first valid answer wins.
    if (it == open.boxes.end() || it->second->answer)
        return;
    for (const Button& b : it->second->set->buttons) {
        if (fields[1] == b.word) {
            it->second->answer = b.id;
            // The opener's loop is woken, so RunModal returns to its answer check.
            it->second->queue->Loop().Wake();
        }
    }
}

int Answered(const Box& box) {
    std::lock_guard<std::mutex> guard(Boxes().lock);
    return box.answer;
}

// The modal loop: the thread's windows keep working while the box waits.
int RunModal(const std::shared_ptr<Box>& box) {
    while (true) {
        // The answer is checked before pumping and again after it, because an answer can arrive
        // while a message is being dispatched.
        if (int answer = Answered(*box))
            return answer;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The quit is posted again so the caller's own loop still sees it, and the box
                // closes with its safe answer.
                PostQuitMessage(static_cast<int>(message.wParam));
                return box->set->safe;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (int answer = Answered(*box))
            return answer;
        // Wait for the next wake-up or input; the -1 timeout leaves no deadline.
        box->queue->Loop().Turn({}, -1);
    }
}

int ShowBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const ButtonSet* set = nullptr;
    for (const ButtonSet& s : kButtonSets) {
        // The button types are distinct, so at most one entry matches the nibble.
        if (s.type == (type & 0x0F))
            set = &s;
    }
    if (!set) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any setting other than "wait" answers at once with the safe choice.
    bool wait = layer::CurrentMachine().settings().msgbox == "wait";
    if (wait) {
        if (layer::Status served = layer::ServeRequests(layer::kAnswerVerb, ServeAnswer); !served) {
            // Nobody could ever answer: better the safe choice than a hang.
            std::fprintf(stderr, "kestrand: %s; the message box answers itself\n",
                         served.text().c_str());
            wait = false;
        }
    }
    // The box is put in the map before its record is published, so an answer sent right after
    // publication already finds it.
    auto box = std::make_shared<Box>();
    box->set = set;
    box->queue = ThreadQueue::Current();
    std::string id;
    {
        OpenBoxes& open = Boxes();
        std::lock_guard<std::mutex> guard(open.lock);
        id = std::to_string(open.next++);
        open.boxes[id] = box;
    }
    std::string buttons = ButtonsText(*set);
    layer::MsgboxRecord record;
    record.id = id;
    record.caption = caption;
    record.text = text;
    record.buttons = buttons;
    record.icon = IconName(type);
    record.opened = layer::MonotonicMicros();
    // If publishing fails, the box is taken out of the map again and the call fails with the
    // publish error's code.
    if (layer::Status s = layer::PublishMsgboxRecord(record); !s) {
        // A box nobody can see or answer is not shown (nor answered).
        {
            OpenBoxes& open = Boxes();
            std::lock_guard<std::mutex> guard(open.lock);
            open.boxes.erase(id);
        }
        SetLastError(s.code());
        return 0;
    }
    layer::Journal("msgbox", {"open", caption, text, buttons});
    std::string words = buttons;
    // The hint lists choices as "yes|no" while the record keeps "yes/no".
    std::replace(words.begin(), words.end(), '/', '|');
    std::fprintf(stderr, "[message box] %s: %s [%s]%s\n", caption.c_str(), text.c_str(),
                 buttons.c_str(),
                 wait ? (" (waiting for: desk msgbox answer " + words + ")").c_str() : "");

    // With auto, RunModal is never entered and the safe answer is returned at once.
    int answer = wait ? RunModal(box) : set->safe;

    {
        OpenBoxes& open = Boxes();
        std::lock_guard<std::mutex> guard(open.lock);
        open.boxes.erase(id);
    }
    // The map entry goes first, so a late answer no longer finds the box while its record is being
    // removed.
    layer::RemoveMsgboxRecord(id);
    layer::Journal("msgbox", {"answer", caption, WordOf(*set, answer)});
    std::fprintf(stderr, "[message box] %s: answered %s\n", caption.c_str(), WordOf(*set, answer));
    return answer;
}

// A null pointer becomes an empty string. ANSI text is converted to UTF-8 by way of wide
// characters.
std::string FromAnsi(LPCSTR text) {
    return text ? layer::WideToUtf8(layer::NarrowToWide(text, CP_ACP)) : std::string();
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A null caption is shown as "Error"; a null text is shown empty.
    return ShowBox(owner, FromAnsi(text), caption ? FromAnsi(caption) : "Error", type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::string narrowText = text ? layer::WideToUtf8(text) : std::string();
    std::string narrowCaption = caption ? layer::WideToUtf8(caption) : std::string("Error");
    return ShowBox(owner, narrowText, narrowCaption, type);
}
