// Message boxes: answered by the machine's setting or from outside (desk
// msgbox answer, desk press), always visible in the run state, the journal
// and on standard error, and drawn as a window whose picture shows its
// parts where its record says.
#include "platform/calls/user/win_msgbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/calls/classic_look/shell_painter.h"
#include "platform/machine/machine.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/window_pictures.h"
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

std::vector<std::vector<std::string>> JournaledBoxes(const TempMachine& machine) {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : testing_support::JournalEntries(machine, "msgbox"))
        out.push_back(e.fields);
    return out;
}

layer::Settings WaitingMachine() {
    layer::Settings settings;
    settings.msgbox = "wait";
    return settings;
}

TEST(MessageBox, AutoAnswersOkOrTheSafeChoice) {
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
        TempMachine machine;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, "The remote is not\tanswering.", "Kestrand", c.type),
                  c.answer);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Kestrand: The remote is not\tanswering."), std::string::npos) << err;
        EXPECT_NE(err.find(c.buttons), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("answered ") + c.word), std::string::npos) << err;
        auto journaled = JournaledBoxes(machine);
        ASSERT_EQ(journaled.size(), 2u);
        EXPECT_EQ(journaled[0],
                  (std::vector<std::string>{"open", "Kestrand", "The remote is not\tanswering.",
                                            c.buttons}));
        EXPECT_EQ(journaled[1], (std::vector<std::string>{"answer", "Kestrand", c.word}));
        EXPECT_TRUE(layer::ListMsgboxRecords(machine.Folder()).empty());
    }
}

TEST(MessageBox, WideTextOnBothFamiliesAndAnsiTextInItsCodePage) {
    for (auto settings : {testing_support::FamilyNt(), testing_support::Family9x(0x0407)}) {
        SCOPED_TRACE(settings.family);
        TempMachine machine(settings);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxW(nullptr, u"Gr\u00fc\u00dfe \u65e5\u672c", u"K\u00e4stchen", MB_OK),
                  IDOK);
        EXPECT_EQ(MessageBoxA(nullptr, "K\xf6ln", nullptr, MB_OK), IDOK);  // code page 1252
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("K\u00e4stchen: Gr\u00fc\u00dfe \u65e5\u672c"), std::string::npos)
            << err;
        EXPECT_NE(err.find("Error: K\u00f6ln"), std::string::npos) << err;
    }
}

TEST(MessageBox, UnofferedButtonsFail) {
    TempMachine machine;
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 0x2 /* abort, retry, ignore */), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(JournaledBoxes(machine).empty());
}

// The box stays open until `desk msgbox answer` (another process) presses a
// button; its thread keeps serving its window meanwhile.
TEST(MessageBox, WaitModeIsAnsweredFromOutsideWhileItsThreadKeepsWorking) {
    TempMachine machine(WaitingMachine());
    WindowThread ui("Kestrand Control");
    std::atomic<int> answer{-1};
    std::function<void()> show = [&] {
        answer =
            MessageBoxA(ui.Window(), "Stop the remote?", "Kestrand", MB_YESNO | MB_ICONQUESTION);
    };
    ui.Post(&show);
    ASSERT_TRUE(WaitFor([&] { return !layer::ListMsgboxRecords(machine.Folder()).empty(); }));
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, layer::ThisProcess());
    EXPECT_EQ(boxes[0].caption, "Kestrand");
    EXPECT_EQ(boxes[0].text, "Stop the remote?");
    EXPECT_EQ(boxes[0].buttons, "yes/no");
    EXPECT_EQ(boxes[0].icon, "question");
    EXPECT_TRUE(boxes[0].HasButton("no"));
    EXPECT_FALSE(boxes[0].HasButton("ok"));
    // A window of the dialog class, owned by the program's window.
    HWND boxWindow = FindWindowA("#32770", "Kestrand");
    ASSERT_NE(boxWindow, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(boxWindow), boxes[0].handle);
    EXPECT_EQ(GetParent(boxWindow), ui.Window());
    // Shown just after its record is published.
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(boxWindow) == TRUE; }));
    auto listed = RunDesk({"msgbox"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "# pid\tcaption\ttext\tbuttons\n" + std::to_string(getpid()) +
                              "\tKestrand\tStop the remote?\tyes/no\n");

    // The modal loop: posted and cross-thread sent messages are still served.
    ASSERT_TRUE(PostMessageA(ui.Window(), WM_USER + 30, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return CountSeen(ui.Window(), WM_USER + 30) == 1; }));
    EXPECT_TRUE(SetWindowTextA(ui.Window(), "still alive"));
    EXPECT_EQ(answer, -1);

    auto wrong = RunDesk({"msgbox", "answer", "ok"});  // the box has no OK button
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("yes/no"), std::string::npos) << wrong.err;
    EXPECT_EQ(RunDesk({"msgbox", "answer", "maybe"}).exitCode, 2);

    auto pressed = RunDesk({"msgbox", "answer", "yes"});
    EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
    ASSERT_TRUE(WaitFor([&] { return answer != -1; }));
    EXPECT_EQ(answer, IDYES);
    EXPECT_TRUE(layer::ListMsgboxRecords(machine.Folder()).empty());
    EXPECT_FALSE(IsWindow(boxWindow));
    EXPECT_EQ(RunDesk({"msgbox"}).out, "# pid\tcaption\ttext\tbuttons\n");
    auto none = RunDesk({"msgbox", "answer", "no"});
    EXPECT_EQ(none.exitCode, 1);
    auto journaled = JournaledBoxes(machine);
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
    ASSERT_TRUE(PostThreadMessageA(ui.ThreadId(), WM_QUIT, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return ui.Ended(); }));
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_TRUE(layer::ListMsgboxRecords(machine.Folder()).empty());
}

// A process that exits while a box waits on another of its threads: the box
// closes during the exit and must find its tables still there (the
// sanitizer build reports a read of freed memory otherwise).
TEST(MessageBox, ExitWhileABoxWaitsOnAnotherThread) {
    // A fresh process for the exit: a forked one would keep this one's
    // threads' state and publish its record under a stale owner.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempMachine machine(WaitingMachine());
    EXPECT_EXIT(
        {
            std::thread([] { MessageBoxA(nullptr, "Remove?", "Setup", MB_YESNO); }).detach();
            if (!WaitFor([&] { return !layer::ListMsgboxRecords(machine.Folder()).empty(); }))
                std::_Exit(3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The same while boxes open one after another: the exit comes right after an
// answer, while the next box is being made and painted, which reads the
// palettes, fonts and tables the layer keeps for the whole process.
TEST(MessageBox, ExitWhileBoxesOpenOneAfterAnotherOnAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempMachine machine(WaitingMachine());
    EXPECT_EXIT(
        {
            std::thread([] {
                while (true)
                    MessageBoxA(nullptr, "Remove?", "Setup", MB_YESNO | MB_ICONQUESTION);
            }).detach();
            for (int answered = 0; answered < 5;) {
                std::vector<layer::MsgboxRecord> boxes;
                if (!WaitFor([&] {
                        boxes = layer::ListMsgboxRecords(machine.Folder());
                        return !boxes.empty();
                    }))
                    std::_Exit(3);
                if (layer::AnswerMessageBox(boxes.front(), "no").ok())
                    ++answered;
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A box shown on its own thread in a waiting machine, with its record and
// its first picture; answered (its safe choice) when the test is done.
class ShownBox {
  public:
    ShownBox(const TempMachine& machine, const char* text, UINT type, HWND owner = nullptr)
        : machine_(machine), text_(text), ui_("box thread") {
        show_ = [this, text, type, owner] { answer_ = MessageBoxA(owner, text, "Kestrand", type); };
        ui_.Post(&show_);
    }
    ~ShownBox() {
        if (answer_ == -1 && !layer::ListMsgboxRecords(machine_.Folder()).empty())
            layer::AnswerMessageBox(record_, record_.buttons.substr(record_.buttons.rfind('/') + 1))
                .Ignore();
        WaitFor([&] { return answer_ != -1; });
    }

    // The record and the picture once the box has painted.
    bool Open() {
        std::optional<layer::Picture> picture;
        bool open = WaitFor([&] {
            auto boxes = layer::ListMsgboxRecords(machine_.Folder());
            auto mine = std::find_if(boxes.begin(), boxes.end(),
                                     [&](const layer::MsgboxRecord& b) { return b.text == text_; });
            if (mine == boxes.end())
                return false;
            record_ = *mine;
            picture =
                layer::LastPicture(machine_.Folder(), layer::HandleNumberText(record_.handle));
            return picture.has_value();
        });
        if (!open)
            return false;
        picture_ = *picture;
        // The picture is the client area, or the whole window with its frame.
        HWND hwnd = Window();
        POINT client{0, 0};
        ClientToScreen(hwnd, &client);
        origin_ = picture_.width == record_.rect.right - record_.rect.left
                      ? POINT{record_.rect.left, record_.rect.top}
                      : client;
        return true;
    }

    HWND Window() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(record_.handle)); }
    const layer::MsgboxRecord& Record() const { return record_; }
    int Answer() const { return answer_; }
    bool Answered() const { return answer_ != -1; }
    // The picture's pixel at a point of the screen.
    uint32_t At(int x, int y) const { return picture_.At(x - origin_.x, y - origin_.y); }
    // Pixels of `rect` (screen) that are not `colour`.
    int CountOther(const layer::RecordRect& rect, uint32_t colour) const {
        int n = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                n += At(x, y) != colour;
        return n;
    }
    int Count(const layer::RecordRect& rect, uint32_t colour) const {
        return (rect.right - rect.left) * (rect.bottom - rect.top) - CountOther(rect, colour);
    }
    // The client area on the screen.
    layer::RecordRect Client() const {
        RECT r{};
        GetClientRect(Window(), &r);
        POINT at{0, 0};
        ClientToScreen(Window(), &at);
        return {static_cast<int>(at.x), static_cast<int>(at.y), static_cast<int>(at.x + r.right),
                static_cast<int>(at.y + r.bottom)};
    }

  private:
    const TempMachine& machine_;
    std::string text_;
    WindowThread ui_;
    std::function<void()> show_;
    std::atomic<int> answer_{-1};
    layer::MsgboxRecord record_;
    layer::Picture picture_;
    POINT origin_{0, 0};
};

bool Inside(const layer::RecordRect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

constexpr uint32_t kFace = layer::shell_colors::kFace;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

TEST(MessageBox, IsDrawnWithItsPartsWhereItsRecordSays) {
    struct Case {
        UINT type;
        std::vector<int> ids;  // left to right
        size_t defaultIndex;
        const char* icon;
        uint32_t iconColour;  // COLORREF of the icon's main colour
    } cases[] = {
        {MB_OK | MB_ICONINFORMATION, {IDOK}, 0, "information", 0xFF0000},
        {MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
         {IDOK, IDCANCEL},
         1,
         "exclamation",
         0x00FFFF},
        {MB_YESNOCANCEL | MB_ICONSTOP | MB_DEFBUTTON3,
         {IDYES, IDNO, IDCANCEL},
         2,
         "stop",
         0x0000FF},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, 0, "question", 0xFFFFFF},
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, 0, "none", 0},  // no third: the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        TempMachine machine(WaitingMachine());
        testing::internal::CaptureStderr();
        ShownBox box(machine, "The remote control is not answering.", c.type);
        ASSERT_TRUE(box.Open());
        const layer::MsgboxRecord& r = box.Record();
        EXPECT_EQ(r.icon, c.icon);

        // Centred on the screen (1024×768) when it has no owner.
        EXPECT_NEAR((r.rect.left + r.rect.right) / 2, 512, 1);
        EXPECT_NEAR((r.rect.top + r.rect.bottom) / 2, 384, 1);
        const layer::RecordRect client = box.Client();

        // The buttons: the platform's order and size, 6 apart in a centred row.
        ASSERT_EQ(r.placedButtons.size(), c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i) {
            const layer::MsgboxButton& b = r.placedButtons[i];
            SCOPED_TRACE(b.word);
            EXPECT_EQ(b.id, c.ids[i]);
            EXPECT_EQ(b.isDefault, i == c.defaultIndex);
            EXPECT_EQ(b.rect.right - b.rect.left, 75);
            EXPECT_EQ(b.rect.bottom - b.rect.top, 23);
            EXPECT_EQ(b.rect.top, r.placedButtons[0].rect.top);
            if (i) {
                EXPECT_EQ(b.rect.left, r.placedButtons[i - 1].rect.right + 6);
            }
            // Raised edges: light top-left, dark bottom-right; the default
            // one inside a dark frame; a face between them and the caption.
            EXPECT_EQ(box.At(b.rect.left, b.rect.top), b.isDefault ? kBlack : kWhite);
            EXPECT_EQ(box.At(b.rect.left + 1, b.rect.top + 1), b.isDefault ? kWhite : kFace);
            EXPECT_EQ(box.At(b.rect.right - 1, b.rect.bottom - 1), kBlack);
            EXPECT_EQ(box.At(b.rect.left + 2, b.rect.top + 2), kFace);
            const layer::RecordRect label{b.rect.left + 5, b.rect.top + 5, b.rect.right - 5,
                                          b.rect.bottom - 5};
            EXPECT_GT(box.CountOther(label, kFace), 0) << "no caption drawn";
        }
        const layer::RecordRect& first = r.placedButtons.front().rect;
        const layer::RecordRect& last = r.placedButtons.back().rect;
        EXPECT_NEAR(first.left - client.left, client.right - last.right, 1);
        EXPECT_LT(first.bottom, client.bottom);

        // The icon at the top left, the text beside it, drawn in its area.
        if (c.iconColour || std::string(c.icon) == "question") {
            EXPECT_EQ(r.iconRect.right - r.iconRect.left, 32);
            EXPECT_EQ(r.iconRect.bottom - r.iconRect.top, 32);
            EXPECT_GT(box.Count(r.iconRect, c.iconColour), 40);
            EXPECT_GE(r.textRect.left, r.iconRect.right);
        } else {
            EXPECT_EQ(r.iconRect, layer::RecordRect{});
        }
        EXPECT_GT(box.CountOther(r.textRect, kFace), 20) << "no text drawn";
        EXPECT_LT(r.textRect.bottom, first.top);
        EXPECT_GE(r.textRect.left, client.left);
        EXPECT_LE(r.textRect.right, client.right);

        // Nothing drawn anywhere else: the face.
        int stray = 0;
        for (int y = client.top; y < client.bottom; ++y) {
            for (int x = client.left; x < client.right; ++x) {
                bool part = Inside(r.iconRect, x, y) || Inside(r.textRect, x, y);
                for (const auto& b : r.placedButtons)
                    part = part || Inside(b.rect, x, y);
                stray += !part && box.At(x, y) != kFace;
            }
        }
        EXPECT_EQ(stray, 0);
        testing::internal::GetCapturedStderr();
    }
}

// The text wraps at 5/8 of the screen; a short one still makes room for
// the buttons and the caption.
TEST(MessageBox, IsSizedToItsText) {
    TempMachine machine(WaitingMachine());
    testing::internal::CaptureStderr();
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "The remote control did not answer. ";
    ShownBox wide(machine, longText.c_str(), MB_OK | MB_ICONSTOP);
    ASSERT_TRUE(wide.Open());
    const layer::MsgboxRecord& r = wide.Record();
    EXPECT_LE(r.rect.right - r.rect.left, 1024 * 5 / 8);
    EXPECT_GT(r.rect.right - r.rect.left, 1024 / 2);
    EXPECT_GT(r.textRect.bottom - r.textRect.top, 4 * 12) << "not wrapped";
    EXPECT_GT(
        wide.CountOther(
            {r.textRect.left, r.textRect.bottom - 12, r.textRect.right, r.textRect.bottom}, kFace),
        0)
        << "the last line not drawn";
    EXPECT_NEAR((r.rect.top + r.rect.bottom) / 2, 384, 1);

    ShownBox narrow(machine, "?", MB_YESNOCANCEL);
    ASSERT_TRUE(narrow.Open());
    const layer::MsgboxRecord& n = narrow.Record();
    const layer::RecordRect client = narrow.Client();
    EXPECT_GE(client.right - client.left, 3 * 75 + 2 * 6);
    EXPECT_LT(n.rect.right - n.rect.left, 400);
    testing::internal::GetCapturedStderr();
}

// Centred on a visible owner, kept on the screen.
TEST(MessageBox, CentresOnItsOwner) {
    TempMachine machine(WaitingMachine());
    testing::internal::CaptureStderr();
    WindowThread owner("owner", WS_VISIBLE);
    ASSERT_TRUE(MoveWindow(owner.Window(), 100, 200, 500, 300, FALSE));
    ShownBox box(machine, "Owned.", MB_OK, owner.Window());
    ASSERT_TRUE(box.Open());
    const layer::MsgboxRecord& r = box.Record();
    EXPECT_NEAR((r.rect.left + r.rect.right) / 2, 350, 1);
    EXPECT_NEAR((r.rect.top + r.rect.bottom) / 2, 350, 1);
    testing::internal::GetCapturedStderr();
}

// `desk press` presses a box's button by word, caption or id, or types
// Enter (the default button) or Esc (Cancel, or OK alone).
TEST(MessageBox, DeskPressAnswersABox) {
    struct Case {
        UINT type;
        std::string button;
        int answer;  // 0: refused, the box stays open
    } cases[] = {
        {MB_YESNOCANCEL, "no", IDNO},
        {MB_YESNOCANCEL, "&Yes", IDYES},
        {MB_YESNOCANCEL, "cancel", IDCANCEL},
        {MB_OKCANCEL, "2", IDCANCEL},
        {MB_OKCANCEL, "{enter}", IDOK},
        {MB_YESNO | MB_DEFBUTTON2, "{enter}", IDNO},
        {MB_YESNOCANCEL, "{esc}", IDCANCEL},
        {MB_OK, "{esc}", IDOK},
        {MB_YESNO, "{esc}", 0},
        {MB_YESNO, "ok", 0},
        {MB_YESNO, "1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        TempMachine machine(WaitingMachine());
        testing::internal::CaptureStderr();
        ShownBox box(machine, "Stop the remote?", c.type);
        ASSERT_TRUE(box.Open());
        // By its title, as dialogs are named; its handle works as well.
        auto pressed = RunDesk({"press", "Kestrand", c.button});
        if (c.answer) {
            EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
            ASSERT_TRUE(WaitFor([&] { return box.Answered(); }));
            EXPECT_EQ(box.Answer(), c.answer);
        } else {
            EXPECT_EQ(pressed.exitCode, 1);
            EXPECT_NE(pressed.err.find("yes/no"), std::string::npos) << pressed.err;
            EXPECT_FALSE(box.Answered());
            auto byHandle =
                RunDesk({"press", layer::HandleNumberText(box.Record().handle), "{enter}"});
            EXPECT_EQ(byHandle.exitCode, 0) << byHandle.err;
            ASSERT_TRUE(WaitFor([&] { return box.Answered(); }));
            EXPECT_EQ(box.Answer(), IDYES);
        }
        testing::internal::GetCapturedStderr();
    }
}

// `desk dialog` lists a box's parts as it lists a dialog's controls.
TEST(MessageBox, DeskDialogListsItsParts) {
    TempMachine machine(WaitingMachine());
    testing::internal::CaptureStderr();
    ShownBox box(machine, "Install?", MB_OKCANCEL | MB_ICONQUESTION);
    ASSERT_TRUE(box.Open());
    const layer::MsgboxRecord& r = box.Record();
    std::string window = layer::HandleNumberText(r.handle);
    auto listed = RunDesk({"dialog", "Kestrand"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "# window\tid\tclass\ttext\tleft\ttop\tright\tbottom\tvisible\n" +
                              window + "\t0\tmsgbox\tKestrand\t" + r.rect.Text() + "\tyes\n" +
                              window + "\t-1\ticon\tquestion\t" + r.iconRect.Text() + "\tyes\n" +
                              window + "\t-1\tstatic\tInstall?\t" + r.textRect.Text() + "\tyes\n" +
                              window + "\t1\tbutton\tOK\t" + r.placedButtons[0].rect.Text() +
                              "\tyes\n" + window + "\t2\tbutton\tCancel\t" +
                              r.placedButtons[1].rect.Text() + "\tyes\n");
    testing::internal::GetCapturedStderr();
}

}  // namespace
