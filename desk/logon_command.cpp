// desk logon [--value NAME]: what the system does when a user logs on (or,
// with --value, what one autostart entry asks for). Every value of the
// Run keys (HKLM's, then HKCU's) is a command line started as the shell
// starts it: through the layer's process creation, from the Windows folder
// (not the program's own, so a program must find its folder itself), and
// without waiting. The programs keep running after desk returns.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desk/commands.h"
#include "platform/machine/autostart_entries.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/registry_text.h"
#include "platform/win32.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

const char kLogonUsage[] = "  desk logon [--value NAME]   (NAME: that Run value only)\n";

// While alive, desk's standard streams are /dev/null, so that a started
// program holds none of the pipes or terminal desk was given: whoever runs
// desk sees it end at once, and a program logged on has no console, as
// there.
class DetachedStreams {
  public:
    DetachedStreams() {
        std::fflush(nullptr);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3; ++fd) {
            saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (null >= 0)
                dup2(null, fd);
        }
        if (null >= 0)
            close(null);
    }
    ~DetachedStreams() {
        for (int fd = 0; fd < 3; ++fd) {
            if (saved_[fd] >= 0) {
                dup2(saved_[fd], fd);
                close(saved_[fd]);
            } else {
                close(fd);
            }
        }
    }
    DetachedStreams(const DetachedStreams&) = delete;
    DetachedStreams& operator=(const DetachedStreams&) = delete;

  private:
    int saved_[3] = {-1, -1, -1};
};

std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return "the program was not found";
        case ERROR_PATH_NOT_FOUND:
            return "the program's folder was not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_BAD_EXE_FORMAT:
            return "not a program";
        default:
            return "error " + std::to_string(error);
    }
}

struct Start {
    std::string name;     // the value's name
    std::string command;  // UTF-8, for a person
    std::string data;     // the stored bytes
    DWORD type = 0;
};

// The same start through the narrow or the wide calls: `line` from the
// Windows folder, as a plain process.
template <typename StartupInfo, typename Char, typename WindowsFolder, typename Create>
BOOL StartFromWindowsFolder(std::basic_string<Char> line, WindowsFolder windowsFolder,
                            Create create, PROCESS_INFORMATION* info) {
    Char folder[MAX_PATH];
    windowsFolder(folder, MAX_PATH);
    StartupInfo startup = {};
    startup.cb = sizeof startup;
    return create(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                  folder, &startup, info);
}

// Starts one command line from the Windows folder; its pid, or the error.
bool StartCommand(const Start& start, bool is9x, DWORD* pid, DWORD* error) {
    PROCESS_INFORMATION info = {};
    BOOL ok;
    if (is9x) {
        // The value's own bytes: the narrow call reads them as the system does.
        ok = StartFromWindowsFolder<STARTUPINFOA>(start.data.substr(0, start.data.find('\0')),
                                                  GetWindowsDirectoryA, CreateProcessA, &info);
    } else {
        ok = StartFromWindowsFolder<STARTUPINFOW>(layer::Utf8ToWide(start.command),
                                                  GetWindowsDirectoryW, CreateProcessW, &info);
    }
    if (!ok) {
        *error = GetLastError();
        return false;
    }
    *pid = info.dwProcessId;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

int Logon(const Args& args) {
    // --value NAME: one value, as the desktop's autostart entry for it asks.
    std::optional<std::string> only;
    if (args.size() == 2 && args[0] == "--value")
        only = args[1];
    else if (!args.empty())
        return Usage("logon");
    const fs::path folder = layer::DefaultMachineFolder();
    layer::Result<layer::Settings> loaded = layer::LoadMachineSettings(folder);
    if (!loaded)
        return Fail(kMissing, "no machine: " + loaded.status().text());
    const layer::Settings& settings = *loaded;
    layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(folder);
    if (!read)
        return Fail(kMissing, read.status().text());
    const layer::RegistrySnapshot& tree = *read;

    std::vector<Start> starts;
    for (const auto& path : layer::RunKeyPaths()) {
        const layer::RegistryKey* key = tree->Find(path);
        if (!key)
            continue;
        for (const auto& [folded, value] : key->values)
            if (!only || folded == layer::FoldRegistryName(*only))
                starts.push_back({value.name, layer::StoredTextToUtf8(value.data, settings),
                                  value.data, value.type});
    }
    if (only && starts.empty())
        return Fail(kMissing, "no Run value '" + *only + "'");

    // The Windows folder is there on every machine made since it was added;
    // an older one gets it now rather than failing every start.
    if (auto windows = layer::ToHostPath(u"C:\\Windows")) {
        std::error_code ec;
        fs::create_directories(*windows, ec);
    }

    std::vector<std::string> lines, errors;
    {
        DetachedStreams detached;
        for (const Start& start : starts) {
            std::string label = "Run value '" + start.name + "'";
            if (!layer::IsRegistryTextType(start.type)) {
                errors.push_back(label + " is not text (" + layer::RegistryTypeName(start.type) +
                                 "); not started");
                continue;
            }
            DWORD pid = 0, error = 0;
            if (StartCommand(start, settings.Is9x(), &pid, &error))
                lines.push_back(layer::EscapeField(start.name) + "\t" +
                                layer::EscapeField(start.command) + "\t" + std::to_string(pid));
            else
                errors.push_back("cannot start " + label + " (" + start.command +
                                 "): " + ErrorText(error));
        }
    }
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (const std::string& error : errors)
        Fail(kMissing, error);
    return errors.empty() ? kOk : kMissing;
}

Registration logonCommand({"logon", kLogonUsage, Logon});

}  // namespace

}  // namespace desk
