// Message boxes (see win_msgbox.h).
#include "platform/calls/user/win_msgbox.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/base/numbered_table.h"
#include "platform/base/warning.h"
#include "platform/calls/classic_look/msgbox_face.h"
#include "platform/calls/gdi/win_gdi.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_locale.h"
#include "platform/calls/shell/win_shell.h"
#include "platform/calls/user/thread_queue.h"
#include "platform/calls/user/win_dialog.h"
#include "platform/calls/user/win_geometry.h"
#include "platform/calls/user/win_message.h"
#include "platform/calls/user/window_on_screen.h"
#include "platform/desktop/screen.h"
#include "platform/machine/machine.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/process_channel.h"

namespace {

using layer::ThreadQueue;

struct Button {
    const char* word;  // as `desk msgbox answer` names it
    int id;
};

// Constant tables, never destroyed: a box still open on another thread
// while the process exits reads them as it closes.
struct ButtonSet {
    UINT type;
    std::span<const Button> buttons;
    int safe;  // what `auto` answers
};

constexpr Button kOk[] = {{"ok", IDOK}};
constexpr Button kOkCancel[] = {{"ok", IDOK}, {"cancel", IDCANCEL}};
constexpr Button kYesNoCancel[] = {{"yes", IDYES}, {"no", IDNO}, {"cancel", IDCANCEL}};
constexpr Button kYesNo[] = {{"yes", IDYES}, {"no", IDNO}};

constexpr ButtonSet kButtonSets[] = {
    {MB_OK, kOk, IDOK},
    {MB_OKCANCEL, kOkCancel, IDCANCEL},
    {MB_YESNOCANCEL, kYesNoCancel, IDCANCEL},
    {MB_YESNO, kYesNo, IDNO},
};

const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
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

std::optional<layer::StandardIcon> IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP:
            return layer::StandardIcon::kStop;
        case MB_ICONQUESTION:
            return layer::StandardIcon::kQuestion;
        case MB_ICONEXCLAMATION:
            return layer::StandardIcon::kExclamation;
        case MB_ICONINFORMATION:
            return layer::StandardIcon::kInformation;
        default:
            return std::nullopt;
    }
}

std::string ButtonsText(const ButtonSet& set) {
    std::string text;
    for (const Button& b : set.buttons) {
        if (!text.empty())
            text += '/';
        text += b.word;
    }
    return text;
}

const char* WordOf(const ButtonSet& set, int id) {
    for (const Button& b : set.buttons) {
        if (b.id == id)
            return b.word;
    }
    return "?";
}

const char* CaptionOf(int id, const layer::ButtonWords& words) {
    switch (id) {
        case IDOK:
            return words.ok;
        case IDCANCEL:
            return words.cancel;
        case IDYES:
            return words.yes;
        default:
            return words.no;
    }
}

// Enter presses the default button; Esc and the close box Cancel, or OK
// when it is the only button; a Yes/No box takes neither (0).
int EscapeAnswer(const ButtonSet& set) {
    for (const Button& b : set.buttons) {
        if (b.id == IDCANCEL)
            return IDCANCEL;
    }
    return set.buttons.size() == 1 ? set.buttons[0].id : 0;
}

struct Box {
    const ButtonSet* set = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    int defaultAnswer = 0;
    layer::MsgboxContent content;
    layer::MsgboxLayout layout;
    layer::ShellFont font;
    // Guarded by OpenBoxes::lock.
    HWND hwnd = nullptr;
    int answer = 0;  // 0 while open
    // The button a person holds the pointer's button down on; -1 for none.
    // Its own thread only.
    int held = -1;
};

// Numbered from 1, the number's name the box's id in its record.
using OpenBoxes = layer::NumberedTable<std::shared_ptr<Box>>;

OpenBoxes& Boxes() {
    static layer::Lasting<OpenBoxes> boxes(1, 1);
    return *boxes;
}

// `answer ID WORD` from `desk msgbox answer`. A word the box does not offer
// is ignored: desk checks it against the published buttons first.
void ServeAnswer(const std::vector<std::string>& fields) {
    if (fields.size() != 2)
        return;
    OpenBoxes& open = Boxes();
    std::lock_guard<std::mutex> guard(open.lock);
    uintptr_t number = 0;
    std::shared_ptr<Box>* found =
        OpenBoxes::NumberOf(fields[0], &number) ? open.Find(number) : nullptr;
    if (!found || (*found)->answer)
        return;
    Box& box = **found;
    for (const Button& b : box.set->buttons) {
        if (fields[1] == b.word) {
            box.answer = b.id;
            box.queue->Loop().Wake();
        }
    }
}

std::shared_ptr<Box> BoxOf(HWND hwnd) {
    OpenBoxes& open = Boxes();
    std::lock_guard<std::mutex> guard(open.lock);
    std::shared_ptr<Box>* found =
        open.FindIf([hwnd](const std::shared_ptr<Box>& box) { return box->hwnd == hwnd; });
    return found ? *found : nullptr;
}

// A button pressed on the box's own thread: a click (WM_COMMAND, as `desk
// press` posts it), a key, the close box. The first answer counts.
void Press(HWND hwnd, int id) {
    auto box = BoxOf(hwnd);
    if (!box || !id)
        return;
    std::lock_guard<std::mutex> guard(Boxes().lock);
    for (const Button& b : box->set->buttons) {
        if (b.id == id && !box->answer)
            box->answer = id;
    }
}

// The index of the button under a client point, or -1.
int ButtonAt(const Box& box, LPARAM point) {
    int x = GET_X_LPARAM(point), y = GET_Y_LPARAM(point);
    for (size_t i = 0; i < box.layout.buttons.size(); ++i) {
        const RECT& r = box.layout.buttons[i];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

LRESULT CALLBACK BoxWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            if (auto box = BoxOf(hwnd); box && dc) {
                layer::PaintOnContext(dc, [&](layer::Canvas& canvas) {
                    layer::PaintMessageBoxFace(canvas, box->content, box->layout, box->font);
                });
            }
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_COMMAND:
            Press(hwnd, LOWORD(wParam));
            return 0;
        // A person's click: released over the button it went down on.
        case WM_LBUTTONDOWN:
            if (auto box = BoxOf(hwnd))
                box->held = ButtonAt(*box, lParam);
            return 0;
        case WM_LBUTTONUP:
            if (auto box = BoxOf(hwnd)) {
                int at = ButtonAt(*box, lParam);
                if (at >= 0 && at == box->held)
                    Press(hwnd, box->content.buttons[static_cast<size_t>(at)].id);
                box->held = -1;
            }
            return 0;
        case WM_KEYDOWN:
            if (auto box = BoxOf(hwnd)) {
                if (wParam == VK_RETURN)
                    Press(hwnd, box->defaultAnswer);
                else if (wParam == VK_ESCAPE)
                    Press(hwnd, EscapeAnswer(*box->set));
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) != SC_CLOSE)
                return 0;
            [[fallthrough]];
        case WM_CLOSE:
            if (auto box = BoxOf(hwnd))
                Press(hwnd, EscapeAnswer(*box->set));
            return 0;
        case WM_DESTROY:
            // Gone with its owner: closed with the safe choice.
            if (auto box = BoxOf(hwnd))
                Press(hwnd, box->set->safe);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

int Answered(const Box& box) {
    std::lock_guard<std::mutex> guard(Boxes().lock);
    return box.answer;
}

// The modal loop: the thread's windows keep working while the box waits.
int RunModal(const std::shared_ptr<Box>& box) {
    while (true) {
        if (int answer = Answered(*box))
            return answer;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return box->set->safe;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (int answer = Answered(*box))
            return answer;
        box->queue->Loop().Turn({}, -1);
    }
}

// The box's style: a captioned popup with the modal frame and a close box.
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kBoxExStyle = WS_EX_DLGMODALFRAME;

// The box's face: its buttons in the machine's language, the default one as
// MB_DEFBUTTONn says (the first when there is no such button), laid out for
// the screen and the owner.
void Compose(Box& box, HWND owner, const std::string& text, const std::string& caption, UINT type) {
    const layer::ButtonWords words = layer::ButtonWordsFor(GetSystemDefaultLangID());
    size_t defaultIndex = (type & MB_DEFMASK) >> 8;
    if (defaultIndex >= box.set->buttons.size())
        defaultIndex = 0;
    box.defaultAnswer = box.set->buttons[defaultIndex].id;
    box.content.caption = caption;
    box.content.text = text;
    box.content.icon = IconOf(type);
    for (size_t i = 0; i < box.set->buttons.size(); ++i) {
        int id = box.set->buttons[i].id;
        box.content.buttons.push_back({id, CaptionOf(id, words), i == defaultIndex});
    }
    layer::MsgboxSurroundings around;
    around.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    around.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT ownerRect;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner) && GetWindowRect(owner, &ownerRect))
        around.owner = ownerRect;
    around.frame = layer::FrameInsets(kBoxStyle, kBoxExStyle);
    box.font = layer::MachineShellFont();
    box.layout = layer::LayOutMessageBox(box.content, around, box.font);
}

layer::RecordRect OnScreen(const RECT& r, POINT origin) {
    return {static_cast<int>(r.left + origin.x), static_cast<int>(r.top + origin.y),
            static_cast<int>(r.right + origin.x), static_cast<int>(r.bottom + origin.y)};
}

// The record of an open box: what it says, and where its parts are on the
// screen.
layer::MsgboxRecord RecordOf(const Box& box, const std::string& id, UINT type) {
    layer::MsgboxRecord record;
    record.id = id;
    record.caption = box.content.caption;
    record.text = box.content.text;
    record.buttons = ButtonsText(*box.set);
    record.icon = IconName(type);
    record.opened = layer::MonotonicMicros();
    record.handle = reinterpret_cast<uintptr_t>(box.hwnd);
    RECT window{};
    GetWindowRect(box.hwnd, &window);
    record.rect = OnScreen(window, {0, 0});
    POINT client{0, 0};
    ClientToScreen(box.hwnd, &client);
    if (box.content.icon)
        record.iconRect = OnScreen(box.layout.icon, client);
    record.textRect = OnScreen(box.layout.text, client);
    for (size_t i = 0; i < box.content.buttons.size(); ++i) {
        const layer::MsgboxFaceButton& b = box.content.buttons[i];
        record.placedButtons.push_back({b.id, WordOf(*box.set, b.id), b.text, b.isDefault,
                                        OnScreen(box.layout.buttons[i], client)});
    }
    return record;
}

void Forget(uintptr_t number) {
    OpenBoxes& open = Boxes();
    std::lock_guard<std::mutex> guard(open.lock);
    open.Erase(number);
}

std::string Utf8ToAnsi(const std::string& text) {
    return layer::WideToNarrow(layer::Utf8ToWide(text), CP_ACP);
}

int ShowBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const ButtonSet* set = nullptr;
    for (const ButtonSet& s : kButtonSets) {
        if (s.type == (type & MB_TYPEMASK))
            set = &s;
    }
    if (!set) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A box on a display waits for the person in front of it.
    bool wait = layer::CurrentMachine().settings().msgbox == "wait" || layer::OnRealScreen();
    if (wait) {
        if (layer::Status served = layer::ServeRequests(layer::kAnswerVerb, ServeAnswer); !served) {
            // Nobody could ever answer: better the safe choice than a hang.
            layer::Warn(served.text() + "; the message box answers itself");
            wait = false;
        }
    }
    auto box = std::make_shared<Box>();
    box->set = set;
    box->queue = ThreadQueue::Current();
    Compose(*box, owner, text, caption, type);
    uintptr_t number = 0;
    {
        OpenBoxes& open = Boxes();
        std::lock_guard<std::mutex> guard(open.lock);
        number = open.Add(box);
    }
    const std::string id = OpenBoxes::NameOf(number);
    // Made hidden, shown once its record tells where its buttons are.
    HWND hwnd = layer::CreateDrawnDialogWindow(kBoxExStyle, Utf8ToAnsi(caption).c_str(), kBoxStyle,
                                               box->layout.window, owner, BoxWindowProc);
    if (!hwnd) {
        Forget(number);
        return 0;  // the window's error: a box nobody can see is not shown
    }
    {
        std::lock_guard<std::mutex> guard(Boxes().lock);
        box->hwnd = hwnd;
    }
    layer::MsgboxRecord record = RecordOf(*box, id, type);
    if (layer::Status s = layer::PublishMsgboxRecord(record); !s) {
        // A box nobody can see or answer is not shown (nor answered).
        DestroyWindow(hwnd);
        Forget(number);
        SetLastError(s.code());
        return 0;
    }
    layer::Journal("msgbox", {"open", caption, text, record.buttons});
    std::string words = record.buttons;
    std::replace(words.begin(), words.end(), '/', '|');
    std::fprintf(stderr, "[message box] %s: %s [%s]%s\n", caption.c_str(), text.c_str(),
                 record.buttons.c_str(),
                 wait ? (" (waiting for: desk msgbox answer " + words + ")").c_str() : "");
    // Painted at once, so even a box that answers itself leaves its picture
    // (kept with save_pictures=on).
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);

    int answer = wait ? RunModal(box) : set->safe;

    layer::RemoveMsgboxRecord(id);
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    Forget(number);
    layer::Journal("msgbox", {"answer", caption, WordOf(*set, answer)});
    std::fprintf(stderr, "[message box] %s: answered %s\n", caption.c_str(), WordOf(*set, answer));
    return answer;
}

std::string FromAnsi(LPCSTR text) {
    return text ? layer::WideToUtf8(layer::NarrowToWide(text, CP_ACP)) : std::string();
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return ShowBox(owner, FromAnsi(text), caption ? FromAnsi(caption) : "Error", type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::string narrowText = text ? layer::WideToUtf8(text) : std::string();
    std::string narrowCaption = caption ? layer::WideToUtf8(caption) : std::string("Error");
    return ShowBox(owner, narrowText, narrowCaption, type);
}
