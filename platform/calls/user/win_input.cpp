// Implements win_input.h.
#include "platform/calls/user/win_input.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"
#include "platform/desktop/portal_keys.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/x_display.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"

namespace {

constexpr char kDefaultDevice[] = "/dev/uinput";
// The X key symbols of Page Up and Page Down.
constexpr uint32_t kXkPrior = 0xff55, kXkNext = 0xff56;
constexpr char kDeviceVariable[] = "KESTRAND_UINPUT_DEVICE";
constexpr char kRemedies[] =
    "load the module (sudo modprobe uinput); give the user at the seat write access with the udev "
    "rule KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\" (the package installs it), "
    "then log in again; "
    "or send keys to the journal instead (desk machine set key_sink journal)";

std::string Hex(unsigned long value, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*lx", digits, value);
    return buf;
}

// The Linux key a virtual key becomes; 0 for one this sink does not send.
int LinuxKey(BYTE vk) {
    switch (vk) {
        case VK_PRIOR:
            return KEY_PAGEUP;
        case VK_NEXT:
            return KEY_PAGEDOWN;
        default:
            return 0;
    }
}

// The uinput device of one machine. Creation is tried once; a failure is said
// once and leaves the sink dropping keys.
class UinputSink {
  public:
    explicit UinputSink(std::string machine) : machine_(std::move(machine)) {
        device_ = layer::UinputDevicePath();
    }
    ~UinputSink() { Destroy(); }
    UinputSink(const UinputSink&) = delete;
    UinputSink& operator=(const UinputSink&) = delete;

    const std::string& Machine() const { return machine_; }

    void Send(BYTE vk, DWORD flags) {
        int key = LinuxKey(vk);
        if (key == 0) {
            if (!ignored_.test(vk)) {
                ignored_.set(vk);
                layer::Journal("uinput", {"ignored", Hex(vk, 2)});
            }
            return;
        }
        if (!tried_) {
            tried_ = true;
            Create();
        }
        if (fd_ < 0)
            return;
        input_event events[2] = {};
        events[0].type = EV_KEY;
        events[0].code = static_cast<__u16>(key);
        events[0].value = (flags & KEYEVENTF_KEYUP) ? 0 : 1;
        events[1].type = EV_SYN;
        events[1].code = SYN_REPORT;
        ssize_t n;
        do {
            n = write(fd_, events, sizeof events);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof events)) {
            Report(n < 0 ? std::strerror(errno) : "short write");
            Destroy();
        }
    }

    void Destroy() {
        if (fd_ < 0)
            return;
        ioctl(fd_, UI_DEV_DESTROY);
        close(fd_);
        fd_ = -1;
    }

  private:
    // Opens the device and declares the two keys, undoing it all on failure.
    void Create() {
        int fd = open(device_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            Report(std::strerror(errno));
            return;
        }
        const char* failed = nullptr;
        if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_KEYBIT, KEY_PAGEUP) < 0 ||
            ioctl(fd, UI_SET_KEYBIT, KEY_PAGEDOWN) < 0)
            failed = "declaring the keys";
        else if (!Setup(fd))
            failed = "naming the device";
        else if (ioctl(fd, UI_DEV_CREATE) < 0)
            failed = "creating the device";
        if (failed) {
            int err = errno;
            close(fd);
            Report(std::string("not a usable uinput device (") + failed +
                   "): " + std::strerror(err));
            return;
        }
        fd_ = fd;
        layer::Journal("uinput", {"created", device_});
    }

    // UI_DEV_SETUP where the kernel has it (4.5 and later), else the older
    // write of a uinput_user_dev.
    static bool Setup(int fd) {
        constexpr char kName[] = "Kestrand remote keys";
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        std::snprintf(setup.name, sizeof setup.name, "%s", kName);
        if (ioctl(fd, UI_DEV_SETUP, &setup) == 0)
            return true;
        if (errno != EINVAL && errno != ENOTTY)
            return false;
        uinput_user_dev old{};
        old.id.bustype = BUS_VIRTUAL;
        std::snprintf(old.name, sizeof old.name, "%s", kName);
        return write(fd, &old, sizeof old) == static_cast<ssize_t>(sizeof old);
    }

    void Report(const std::string& reason) {
        layer::Warn("cannot send keys through " + device_ + ": " + reason + ". To fix it: " +
                    kRemedies + ". Until the program restarts, its keys are dropped.");
        layer::Journal("uinput", {"unavailable", device_, reason, kRemedies});
    }

    std::string machine_;
    std::string device_;
    int fd_ = -1;
    bool tried_ = false;
    std::bitset<256> ignored_;
};

std::mutex sinkLock;
UinputSink* sink = nullptr;  // guarded by sinkLock; the current machine's

void DestroyAtExit() {
    std::lock_guard<std::mutex> guard(sinkLock);
    delete sink;
    sink = nullptr;
}

void SendThroughUinput(const std::string& machine, BYTE vk, DWORD flags) {
    std::lock_guard<std::mutex> guard(sinkLock);
    // A process that moves to another machine (tests do) starts afresh there.
    if (!sink || sink->Machine() != machine) {
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(DestroyAtExit); });
        delete sink;
        sink = new UinputSink(machine);
    }
    sink->Send(vk, flags);
}

// XTest: the key as if typed on the display, to the client with the focus.
// Without the display the first key says so once and keys are dropped.
void SendThroughXTest(BYTE vk, DWORD flags) {
    uint32_t keySym = vk == VK_PRIOR ? kXkPrior : vk == VK_NEXT ? kXkNext : 0;
    layer::XDisplay* display = layer::ScreenDisplay();
    static std::once_flag unavailable;
    if (!display) {
        std::call_once(unavailable, [] {
            layer::Journal("xtest",
                           {"unavailable", "the machine's display is none or cannot be opened"});
            layer::Warn(
                "keys are not sent: key_sink=xtest needs the machine's display (desk machine set "
                "display x11)");
        });
        return;
    }
    if (keySym)
        display->FakeKey(keySym, !(flags & KEYEVENTF_KEYUP));
}

bool UinputWritable() {
    return ::access(layer::UinputDevicePath().c_str(), W_OK) == 0;
}

// How long `auto` waits for the portal to say whether it is there: its first
// start on a fresh session bus takes a moment.
constexpr int kPortalQueryMs = 5000;

bool WaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string(type) == "wayland");
}

// The sink `auto` stands for, decided at a machine's first key and said
// once (journal `keys  sink  NAME  WHY`, and on standard error).
std::string SinkOf(const layer::Machine& machine) {
    const std::string& setting = machine.settings().keySink;
    if (setting != "auto")
        return setting;
    struct Decision {
        std::mutex lock;
        std::string machine, sink;
    };
    static layer::Lasting<Decision> decision;
    std::lock_guard<std::mutex> guard(decision->lock);
    if (decision->machine == machine.Folder().string())
        return decision->sink;
    bool display = machine.settings().HasDisplay() && layer::ScreenDisplay();
    bool uinput = UinputWritable();
    bool wayland = WaylandSession();
    // Asked only where it would be taken: asking may start the portal.
    bool portal = !uinput && wayland && layer::RemoteDesktopPortalVersion(kPortalQueryMs) > 0;
    layer::KeySinkChoice choice = layer::ChooseKeySink(uinput, display, wayland, portal);
    decision->machine = machine.Folder().string();
    decision->sink = choice.sink;
    layer::Journal("keys", {"sink", choice.sink, choice.why});
    layer::Warn("keys go to " + choice.sink + ": " + choice.why);
    return decision->sink;
}

}  // namespace

namespace layer {

std::string UinputDevicePath() {
    const char* device = std::getenv(kDeviceVariable);
    return device && *device ? device : kDefaultDevice;
}

KeySinkChoice ChooseKeySink(bool uinputWritable, bool displayWorks, bool wayland,
                            bool portalOffered) {
    if (uinputWritable)
        return {"uinput", "the uinput device is writable"};
    if (wayland && portalOffered)
        return {"portal",
                "a Wayland session without a writable uinput device; the desktop's "
                "RemoteDesktop portal takes them once the person allows it"};
    if (displayWorks && !wayland)
        return {"xtest", "no writable uinput device; the X display takes them"};
    if (wayland)
        return {"journal",
                "a Wayland session without the RemoteDesktop portal: XTest would reach X "
                "clients only; give the uinput device write access"};
    return {"journal", "neither a writable uinput device nor an X display"};
}

}  // namespace layer

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo) {
    const layer::Machine& machine = layer::CurrentMachine();
    std::string sink = SinkOf(machine);
    if (sink == "uinput") {
        SendThroughUinput(machine.Folder().string(), vk, flags);
        return;
    }
    if (sink == "xtest") {
        SendThroughXTest(vk, flags);
        return;
    }
    auto toJournal = [vk, scan, flags, extraInfo] {
        layer::Journal("key", {Hex(vk, 2), Hex(scan, 2), Hex(flags, 1), Hex(extraInfo, 1)});
    };
    uint32_t keySym = vk == VK_PRIOR ? kXkPrior : vk == VK_NEXT ? kXkNext : 0;
    if (sink == "portal" && keySym) {
        layer::SendThroughPortal(machine.Folder(), keySym, !(flags & KEYEVENTF_KEYUP), toJournal);
        return;
    }
    toJournal();
}
