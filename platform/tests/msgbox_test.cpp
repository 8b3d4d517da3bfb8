// Message boxes: answered by the machine's setting or from outside, and
// always visible in the run state, the journal and on standard error.
#include "platform/machine/msgbox_record.h"
#include "platform/calls/win_msgbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::CountSeen;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::WindowThread;

// Collects the fields of each journal entry of kind "msgbox" on the machine, in journal order. A
// shown box journals an "open" entry with caption, text and button set, then an "answer" entry
// with caption and the chosen word.
std::vector<std::vector<std::string>> JournaledBoxes(const TempMachine& machine) {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : testing_support::JournalEntries(machine, "msgbox"))
        out.push_back(e.fields);
    return out;
}

// With msgbox set to "wait" a box is not answered by the machine. It stays open and listed as a
// record in the machine folder until something outside presses one of its buttons.
layer::Settings WaitingMachine() {
    layer::Settings settings;
    settings.msgbox = "wait";
    return settings;
}

// Under the default setting each button set gets a fixed answer. OK alone returns IDOK, and a set
// with Cancel or No returns that choice instead: OK/Cancel answers cancel, Yes/No answers no,
// Yes/No/Cancel answers cancel.
TEST(MessageBox, AutoAnswersOkOrTheSafeChoice) {
    // One row per button set: the style passed in, the ID expected back, the set's name as printed
    // and journaled, and the answer's word.
    struct Case {
        UINT type;
        int answer;
        const char* buttons;
        const char* word;
    } cases[] = {
        {MB_OK | MB_ICONEXCLAMATION, IDOK, "ok", "ok"},
        {MB_OKCANCEL | MB_ICONQUESTION, IDCANCEL, "ok/cancel", "cancel"},
        {MB_YESNO | MB_ICONQUESTION, IDNO, "yes/no", "no"},
        {MB_YESNOCANCEL | MB_ICONSTOP, IDCANCEL, "yes/no/cancel", "cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        // A fresh machine per case, so the journal holds only this box's two entries.
        TempMachine machine;
        // Standard error is captured before the call because the box prints its caption, text,
        // buttons and answer there.
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, "The remote is not\tanswering.", "Kestrand", c.type),
                  c.answer);
        std::string err = testing::internal::GetCapturedStderr();
        // The tab inside the text is passed through as it is, both here and in the journal fields
        // below.
        EXPECT_NE(err.find("Kestrand: The remote is not\tanswering."), std::string::npos) << err;
        EXPECT_NE(err.find(c.buttons), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("answered ") + c.word), std::string::npos) << err;
        auto journaled = JournaledBoxes(machine);
        // Exactly two entries: the open and the answer.
        ASSERT_EQ(journaled.size(), 2u);
        EXPECT_EQ(journaled[0],
                  (std::vector<std::string>{"open", "Kestrand", "The remote is not\tanswering.",
                                            c.buttons}));
        EXPECT_EQ(journaled[1], (std::vector<std::string>{"answer", "Kestrand", c.word}));
        // An automatically answered box leaves no record for `desk msgbox` to list.
        EXPECT_TRUE(layer::ListMsgboxRecords(machine.Folder()).empty());
    }
}

// Wide text reaches standard error as UTF-8 on both the NT and the 9x family. The ANSI call's
// bytes are read in the machine's code page, so byte 0xf6 prints as ö.
TEST(MessageBox, WideTextOnBothFamiliesAndAnsiTextInItsCodePage) {
    for (auto settings : {testing_support::FamilyNt(), testing_support::Family9x(0x0407)}) {
        SCOPED_TRACE(settings.family);
        TempMachine machine(settings);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxW(nullptr, u"Gr\u00fc\u00dfe \u65e5\u672c", u"K\u00e4stchen", MB_OK),
                  IDOK);
        // A null caption is shown as "Error", as checked below.
        EXPECT_EQ(MessageBoxA(nullptr, "K\xf6ln", nullptr, MB_OK), IDOK);  // code page 1252
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("K\u00e4stchen: Gr\u00fc\u00dfe \u65e5\u672c"), std::string::npos)
            << err;
        EXPECT_NE(err.find("Error: K\u00f6ln"), std::string::npos) << err;
    }
}

TEST(MessageBox, UnofferedButtonsFail) {
    TempMachine machine;
    // When a box is given a button set the machine does not offer, the call returns 0 and sets
    // ERROR_INVALID_PARAMETER. Nothing is journaled, not even an "open" entry.
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 0x2 /* abort, retry, ignore */), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(JournaledBoxes(machine).empty());
}

// The box stays open until `desk msgbox answer` (another process) presses a
// button; its thread keeps serving its window meanwhile.
TEST(MessageBox, WaitModeIsAnsweredFromOutsideWhileItsThreadKeepsWorking) {
    // WindowThread runs a window and its message loop on another thread. The box is shown there
    // through Post, which leaves this thread free to inspect and answer it.
    TempMachine machine(WaitingMachine());
    WindowThread ui("Kestrand Control");
    // -1 means the call has not returned yet. It is atomic because the window thread writes it
    // while this thread polls it.
    std::atomic<int> answer{-1};
    std::function<void()> show = [&] {
        answer =
            MessageBoxA(ui.Window(), "Stop the remote?", "Kestrand", MB_YESNO | MB_ICONQUESTION);
    };
    ui.Post(&show);
    // The record appears only once the box is open, so the test waits for it before reading it.
    ASSERT_TRUE(WaitFor([&] { return !layer::ListMsgboxRecords(machine.Folder()).empty(); }));
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 1u);
    // The record names the owning process, caption, text, button set and icon. HasButton is true
    // only for buttons in its set.
    EXPECT_EQ(boxes[0].owner, layer::ThisProcess());
    EXPECT_EQ(boxes[0].caption, "Kestrand");
    EXPECT_EQ(boxes[0].text, "Stop the remote?");
    EXPECT_EQ(boxes[0].buttons, "yes/no");
    EXPECT_EQ(boxes[0].icon, "question");
    EXPECT_TRUE(boxes[0].HasButton("no"));
    EXPECT_FALSE(boxes[0].HasButton("ok"));
    // RunDesk runs `desk` as a separate process. Listing prints a tab-separated header, then one
    // row per open box, starting with its owner's pid.
    auto listed = RunDesk({"msgbox"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "# pid\tcaption\ttext\tbuttons\n" + std::to_string(getpid()) +
                              "\tKestrand\tStop the remote?\tyes/no\n");

    // The modal loop: posted and cross-thread sent messages are still served.
    ASSERT_TRUE(PostMessageA(ui.Window(), WM_USER + 30, 0, 0));
    // Seen once means the box's modal loop still dispatched a message posted to the window.
    EXPECT_TRUE(WaitFor([&] { return CountSeen(ui.Window(), WM_USER + 30) == 1; }));
    // Setting the window text from this thread is a cross-thread send, and it succeeding shows
    // that sent messages are served during the wait too.
    EXPECT_TRUE(SetWindowTextA(ui.Window(), "still alive"));
    // Neither message closed the box.
    EXPECT_EQ(answer, -1);

    // Answering with a button the box lacks exits 1 and names the buttons on offer. A word that is
    // no button at all exits 2.
    auto wrong = RunDesk({"msgbox", "answer", "ok"});  // the box has no OK button
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("yes/no"), std::string::npos) << wrong.err;
    EXPECT_EQ(RunDesk({"msgbox", "answer", "maybe"}).exitCode, 2);

    // A valid answer exits 0. The box then returns the matching ID on its own thread and its
    // record is removed.
    auto pressed = RunDesk({"msgbox", "answer", "yes"});
    EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
    ASSERT_TRUE(WaitFor([&] { return answer != -1; }));
    EXPECT_EQ(answer, IDYES);
    EXPECT_TRUE(layer::ListMsgboxRecords(machine.Folder()).empty());
    EXPECT_EQ(RunDesk({"msgbox"}).out, "# pid\tcaption\ttext\tbuttons\n");
    // With no box open, an answer exits 1.
    auto none = RunDesk({"msgbox", "answer", "no"});
    EXPECT_EQ(none.exitCode, 1);
    auto journaled = JournaledBoxes(machine);
    // Still two entries, so the refused answers were not journaled.
    ASSERT_EQ(journaled.size(), 2u);
    EXPECT_EQ(journaled[1], (std::vector<std::string>{"answer", "Kestrand", "yes"}));
}

// A WM_QUIT reaching the modal loop closes the box with the safe choice and
// is left for the program's own loop.
TEST(MessageBox, QuitWhileWaitingClosesTheBoxAndEndsTheLoop) {
    TempMachine machine(WaitingMachine());
    WindowThread ui("quitting");
    std::atomic<int> answer{-1};
    std::function<void()> show = [&] {
        answer = MessageBoxA(nullptr, "Install?", "Setup", MB_OKCANCEL);
    };
    ui.Post(&show);
    ASSERT_TRUE(WaitFor([&] { return !layer::ListMsgboxRecords(machine.Folder()).empty(); }));
    // WM_QUIT is posted to the thread rather than to a window, and the box's modal loop is the
    // first to see it.
    ASSERT_TRUE(PostThreadMessageA(ui.ThreadId(), WM_QUIT, 0, 0));
    // The window thread ends only if its own loop also received the quit after the box returned.
    ASSERT_TRUE(WaitFor([&] { return ui.Ended(); }));
    // For OK/Cancel, the answer the quit gives is cancel.
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_TRUE(layer::ListMsgboxRecords(machine.Folder()).empty());
}

}  // namespace
