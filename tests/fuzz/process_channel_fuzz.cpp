// Any bytes as one datagram on this process's request channel, received and
// decoded by the channel itself and handed to the handler its first field
// names: the window unit's (posting to a window of this process, whose
// procedure hands everything to DefWindowProcA as a program's does), the
// window pictures' (a picture request), the popup menu's and the message
// box's (one of each is kept open on threads of their own, as a program's
// tray menu and question would be) and one of the target's own that checks
// the decoding. In the input "$W" stands for the window's handle, "$M" for
// the open menu's id and "$B" for the open box's, which the fuzzer could not
// guess. A datagram after it tells when it has been served: the channel
// serves them in order.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/menu_record.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/process_channel.h"
#include "platform/machine/run_state.h"
#include "platform/machine/window_pictures.h"
#include "platform/win32.h"
#include "tests/fuzz/fuzz_machine.h"

using fuzz_support::Expect;

namespace {

std::mutex lock;
std::condition_variable changed;
uint64_t served = 0;                   // the last sync datagram's number
std::vector<std::string> echoed;       // the fields the echo handler got
std::vector<std::string> echoedAgain;  // and those it got sent back
int echoes = 0;

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND TheWindow() {
    static HWND window = nullptr;
    if (window && IsWindow(window))
        return window;
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = Procedure;
        c.lpszClassName = "FuzzChannel";
        return RegisterClassA(&c) != 0;
    }();
    Expect(registered, "registering the window class");
    // Made again when a request closed it.
    window = CreateWindowExA(0, "FuzzChannel", "fuzz", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    Expect(window != nullptr, "making the window");
    return window;
}

constexpr WORD kMenu = 201;
const layer::ResourceTable resources({}, {{kMenu,
                                           {{"Tray",
                                             {{MF_STRING, 40001, "&Disable"},
                                              {MF_SEPARATOR, 0, nullptr},
                                              {MF_STRING | MF_GRAYED, 40002, "Grayed"},
                                              {MF_STRING | MF_CHECKED, 40003, "Checked"},
                                              {MF_STRING, 2, "Cancel"}}}}}});

// Pumps what was posted to this thread's windows, as a program's loop does.
void Pump() {
    MSG message;
    for (int i = 0; i < 64 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Keeps a popup menu open, opening it again when a request picked from it,
// dismissed it or closed its owner.
void KeepMenuOpen() {
    HWND owner = nullptr;
    HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMenu));
    Expect(bar != nullptr, "loading the menu");
    for (;;) {
        if (!owner || !IsWindow(owner))
            owner = CreateWindowExA(0, "FuzzChannel", "menu owner", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                    100, nullptr, nullptr, nullptr, nullptr);
        Expect(owner != nullptr, "making the menu's owner");
        TrackPopupMenu(GetSubMenu(bar, 0), TPM_RETURNCMD, 20, 20, 0, owner, nullptr);
        Pump();
    }
}

// Keeps a message box open (the machine's boxes wait for an answer).
void KeepBoxOpen() {
    for (;;) {
        if (MessageBoxA(nullptr, "Do you want to remove Kestrand?", "Kestrand",
                        MB_YESNO | MB_ICONQUESTION) == 0)
            fuzz_support::Fail("the message box did not open");
        Pump();
    }
}

// The id of this process's open menu or box, once it is open again.
template <class List>
std::string OpenId(List list, const char* what) {
    const int pid = ::getpid();
    for (int i = 0; i < 1000; ++i) {
        for (const auto& record : list(fuzz_support::MachineFolder()))
            if (record.owner.pid == pid)
                return record.id;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fuzz_support::Fail(std::string("the ") + what + " did not open again");
}

// The channel's socket address of this process.
sockaddr_un Address(socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const layer::RecordOwner self = layer::ThisProcess();
    const std::string name =
        "kestrand." + std::to_string(self.pid) + "." + std::to_string(self.startTime);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

void Setup() {
    layer::Settings settings;
    settings.msgbox = "wait";
    fuzz_support::MachineFolder(settings);
    TheWindow();
    std::thread(KeepMenuOpen).detach();
    std::thread(KeepBoxOpen).detach();
    // The picture unit serves its requests from its first picture on.
    layer::Picture picture;
    picture.window = layer::HandleNumberText(reinterpret_cast<uintptr_t>(TheWindow()));
    picture.width = 2;
    picture.height = 1;
    picture.pixels = {0, 0xFFFFFF};
    layer::PublishPicture(picture);
    Expect(layer::ServeRequests("fuzz-sync",
                                [](const std::vector<std::string>& fields) {
                                    std::lock_guard<std::mutex> guard(lock);
                                    served = fields.empty()
                                                 ? 0
                                                 : std::strtoull(fields[0].c_str(), nullptr, 10);
                                    changed.notify_all();
                                })
               .ok(),
           "serving fuzz-sync");
    Expect(layer::ServeRequests("fuzz-echo",
                                [](const std::vector<std::string>& fields) {
                                    std::lock_guard<std::mutex> guard(lock);
                                    echoed = fields;
                                    ++echoes;
                                })
               .ok(),
           "serving fuzz-echo");
    Expect(layer::ServeRequests("fuzz-echo-again",
                                [](const std::vector<std::string>& fields) {
                                    std::lock_guard<std::mutex> guard(lock);
                                    echoedAgain = fields;
                                })
               .ok(),
           "serving fuzz-echo-again");
}

void Send(int fd, const std::string& datagram) {
    socklen_t length;
    sockaddr_un address = Address(&length);
    Expect(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    length) >= 0 ||
               errno == EMSGSIZE,
           std::string("sending a datagram: ") + std::strerror(errno));
}

// Sends a sync datagram and waits until the channel has served it, and so
// everything sent before it.
void WaitServed(int fd) {
    static uint64_t number = 0;
    const uint64_t mine = ++number;
    Send(fd, "fuzz-sync\t" + std::to_string(mine));
    std::unique_lock<std::mutex> guard(lock);
    Expect(changed.wait_for(guard, std::chrono::seconds(10), [&] { return served == mine; }),
           "the channel stopped serving");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = [] {
        Setup();
        return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }();
    Expect(fd >= 0, "opening a socket");
    if (size > 70000)
        return 0;
    std::string datagram(reinterpret_cast<const char*>(data), size);
    const std::string window = layer::HandleNumberText(reinterpret_cast<uintptr_t>(TheWindow()));
    auto replace = [&](const char* mark, const std::string& by) {
        for (size_t at = datagram.find(mark); at != std::string::npos;
             at = datagram.find(mark, at + by.size()))
            datagram.replace(at, 2, by);
    };
    replace("$W", window);
    if (datagram.find("$M") != std::string::npos)
        replace("$M", OpenId(layer::ListMenuRecords, "menu"));
    if (datagram.find("$B") != std::string::npos)
        replace("$B", OpenId(layer::ListMsgboxRecords, "message box"));

    int echoesBefore;
    {
        std::lock_guard<std::mutex> guard(lock);
        echoesBefore = echoes;
    }
    Send(fd, datagram);
    WaitServed(fd);

    // Fields decoded once must travel again unchanged.
    std::vector<std::string> fields;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (echoes != echoesBefore)
            fields = echoed;
    }
    if (!fields.empty()) {
        std::vector<std::string> again = fields;
        again.insert(again.begin(), "fuzz-echo-again");
        const layer::RecordOwner self = layer::ThisProcess();
        if (layer::SendRequest(self.pid, self.startTime, again).ok()) {
            WaitServed(fd);
            std::lock_guard<std::mutex> guard(lock);
            Expect(echoedAgain == fields, "fields changed on their way through the channel");
        }
    }

    // What a request posted is handled as the program's loop would.
    Pump();
    return 0;
}
