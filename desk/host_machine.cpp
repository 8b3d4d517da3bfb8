// The host's side of `desk machine create --host` (see host_machine.h).
#include "desk/host_machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>

#include "platform/calls/win_input.h"
#include "platform/linux/status_notifier.h"
#include "platform/machine/test_seams.h"
#include "platform/linux/unique_fd.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// The fixed port is tried only when the by-id folder lists no adapter.
constexpr char kFixedPort[] = "/dev/ttyS0";
// GNOME's AppIndicator extension, as gnome-extensions names it.
constexpr char kGnomeExtension[] = "appindicatorsupport@rgcjonas.gmail.com";

// The folders udev reads its rules from, the administrator's first.
const char* const kUdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                        "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                        "/lib/udev/rules.d"};

// The first locale variable that is set, as the C library picks messages.
std::string UserLocale() {
    // Set but empty variables are skipped. With none set the result is "", which LanguageForLocale
    // turns into "0409".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "";
}

bool CanOpen(const std::string& device) {
    return ::access(device.c_str(), R_OK | W_OK) == 0;
}

// A fixed port answers when its line settings can be read: a port without a
// UART behind it fails to open. One the user may not open yet still counts.
bool FixedPortAnswers(const std::string& device) {
    // O_NONBLOCK keeps the open from waiting on the line's state, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    layer::UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // A refused open still means the device is there, so the port is chosen and Needs reports the
    // missing group instead.
    if (!fd)
        return errno == EACCES || errno == EPERM;
    termios line{};
    return ::tcgetattr(fd.get(), &line) == 0;
}

// The receiver's adapter under its stable name, else the fixed port.
std::string FindSerialPort() {
    std::error_code ec;
    std::vector<std::string> adapters;
    // A missing or unreadable folder sets ec and yields no entries, so the search falls through to
    // the fixed port.
    for (const auto& entry : fs::directory_iterator(layer::SerialByIdFolder(), ec))
        adapters.push_back(entry.path().string());
    if (!adapters.empty()) {
        // Sorting makes the choice the same whatever order the directory lists entries in: of two
        // adapters, the name that sorts first wins.
        std::sort(adapters.begin(), adapters.end());
        return adapters.front();
    }
    return FixedPortAnswers(kFixedPort) ? kFixedPort : "";
}

std::string UserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return pw->pw_name;
    // The literal "$USER" still works in the printed command, because the user's shell expands it.
    return "$USER";
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test allows start == size so the segment after the last colon is read. An empty segment
    // (end == start) is skipped, not taken as the current folder. For "/a::/b" the loop checks
    // "/a", skips the empty one, checks "/b", and stops with start at 7.
    while (start <= folders.size()) {
        size_t end = std::min(folders.find(':', start), folders.size());
        fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// GNOME's shell shows panel items only through its AppIndicator extension,
// which is installed but often not enabled; without it no watcher is there.
bool GnomeWithoutPanelItems() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops)
        return false;
    // Colons around the list and the name make only a whole entry match: "ubuntu:GNOME" becomes
    // ":ubuntu:GNOME:" and matches.
    std::string list = std::string(":") + desktops + ":";
    if (list.find(":GNOME:") == std::string::npos)
        return false;
    std::optional<bool> watcher = layer::PanelWatcherPresent();
    // An unknown answer (nullopt) adds no need; only a watcher known to be absent does.
    return watcher && !*watcher;
}

bool UdevRuleInstalled() {
    std::error_code ec;
    for (const char* folder : kUdevRuleFolders) {
        if (fs::exists(fs::path(folder) / KESTRAND_UDEV_RULE, ec))
            return true;
    }
    return false;
}

// What stands between the user and keys from the remote.
std::vector<HostNeed> Needs(const HostMachine& chosen, const std::string& machineFolder) {
    std::vector<HostNeed> needs;
    // Without a port the machine must be made again once the receiver is in, so the command
    // removes the folder first.
    if (chosen.serial.empty())
        needs.push_back({"serial port", "plug in the receiver, then: rm -r '" + machineFolder +
                                            "' && desk machine create --host"});
    else if (!CanOpen(chosen.serial))
        needs.push_back({"group dialout", "sudo usermod -aG dialout " + UserName() +
                                              "  # then log out and in again"});
    const std::string uinput = layer::UinputDevicePath();
    std::error_code ec;
    bool uinputThere = fs::exists(uinput, ec);
    if (!uinputThere)
        needs.push_back({"module uinput",
                         "sudo modprobe uinput  # loaded at every start once the package is in"});
    // If the device is missing and the rule is already installed, no trigger is asked for: the
    // device appears only after modprobe.
    if (!uinputThere || !CanOpen(uinput)) {
        if (!UdevRuleInstalled())
            needs.push_back({"rule " KESTRAND_UDEV_RULE,
                             "sudo apt-get install ./kestrand_*.deb  # the package puts it in "
                             "/usr/lib/udev/rules.d"});
        else if (uinputThere)
            needs.push_back({"rule " KESTRAND_UDEV_RULE " applied",
                             "sudo udevadm trigger --sysname-match=uinput  # or log out and in"});
    }
    if (!chosen.settings.HasDisplay())
        needs.push_back({"display", "in your desktop session: desk machine set display x11"});
    if (GnomeWithoutPanelItems())
        needs.push_back(
            {"panel items on GNOME", std::string("gnome-extensions enable ") + kGnomeExtension +
                                         "  # from the package gnome-shell-extension-appindicator; "
                                         "log out and in if the icon does not appear"});
    // The viewer checked here is the one ChooseForHost has just set.
    if (!OnPath(chosen.settings.viewer))
        needs.push_back({"viewer " + chosen.settings.viewer, "sudo apt-get install xdg-utils"});
    return needs;
}

}  // namespace

std::string LanguageForLocale(const std::string& locale) {
    // language[_territory][.codeset][@modifier]
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    std::string language = name.substr(0, name.find('_'));
    if (language == "de")
        return "0407";
    if (language == "ja")
        return "0411";
    if (name == "zh_CN")
        return "0804";
    if (name == "zh_TW")
        return "0404";
    if (name == "zh_HK")
        return "0c04";
    return "0409";
}

HostMachine ChooseForHost(const std::string& machineFolder) {
    HostMachine chosen;
    layer::Settings& s = chosen.settings;
    s.lang = LanguageForLocale(UserLocale());
    // The language must be set first, because the code pages are derived from its LangId.
    std::tie(s.oemCp, s.ansiCp) = layer::CodePagesForLanguage(s.LangId());
    s.keySink = "auto";
    const char* display = std::getenv("DISPLAY");
    // The display depends only on whether DISPLAY is non-empty when the machine is created.
    s.display = display && *display ? "x11" : "none";
    s.autostart = "xdg";
    s.viewer = "xdg-open";
    chosen.serial = FindSerialPort();
    // Needs runs last because it reads the chosen serial port, display and viewer.
    chosen.needs = Needs(chosen, machineFolder);
    return chosen;
}

}  // namespace desk
