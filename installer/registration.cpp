// Implements registration.h.
#include "installer/registration.h"

#include "installer/install_sequence.h"
#include "installer/installer_state.h"
#include "src3/family.h"
#include "src3/file.h"
#include "src3/product_names.h"
#include "src3/registry.h"

namespace {

// A double quote, the install folder, then `file` and a closing quote.
SStrW QuotedInstallPath(LPCWSTR file) {
    SStrW text(u"\"");
    text.Append(InstallFolder().Text(), nullptr);
    text.AppendPath(file);
    text.Append(u"\"", nullptr);
    return text;
}

// Starts a command line without waiting for it. The handles are released at
// once: nothing here looks at the process again.
void StartDetached(const SStrW& commandLine) {
    PROCESS_INFORMATION info{};
    BOOL started;
    if (SIsWin9x()) {
        SStrA line(commandLine);
        SStrA writable(line);  // a copy of its own: the call may write into it
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started = CreateProcessA(nullptr, const_cast<LPSTR>(writable.Text()), nullptr, nullptr,
                                 FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info);
    } else {
        SStrW writable;
        writable.Assign(commandLine.Text());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started = CreateProcessW(nullptr, const_cast<LPWSTR>(writable.Text()), nullptr, nullptr,
                                 FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info);
    }
    if (started) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

SStrW WindowsFolder() {
    if (SIsWin9x()) {
        char folder[MAX_PATH] = {};
        UINT n = GetWindowsDirectoryA(folder, MAX_PATH);
        return n && n < MAX_PATH ? SStrW(SStrA(folder)) : SStrW(u"C:\\Windows");
    }
    WCHAR folder[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
    return n && n < MAX_PATH ? SStrW(folder) : SStrW(u"C:\\Windows");
}

}  // namespace

bool RegisterProduct() {
    bool ok = SRegCreateKey(HKEY_LOCAL_MACHINE, UNINSTALL_KEY);
    SStrW name(productName);
    SStrW version(productVersion);
    SStrW display;
    display.Format(u"%s %s", name.Text(), version.Text());
    ok = SRegWriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, u"DisplayName", display.Text()) && ok;
    SStrW uninstall = QuotedInstallPath(UNINSTALLER_FILE_NAME);
    ok = SRegWriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, u"UninstallString", uninstall.Text()) &&
         ok;
    uninstall.Append(u" -s", nullptr);
    ok = SRegWriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, u"QuietUninstallString",
                         uninstall.Text()) &&
         ok;
    SStrW run = QuotedInstallPath(CONTROLLER_FILE_NAME);
    // The Run key is the system's: opened, never created. A system without
    // one keeps the product registered, only not started at log-on.
    SRegWriteString(HKEY_LOCAL_MACHINE, RUN_KEY, RUN_VALUE, run.Text());
    return ok;
}

void StartController() {
    StartDetached(QuotedInstallPath(CONTROLLER_FILE_NAME));
}

SStrW FindReadme() {
    const struct {
        LPCWSTR pattern;
        const SStrW& code;
    } candidates[] = {
        {u"readme_%s.txt", setupLanguage.primaryCode},
        {u"readme_%s.txt", setupLanguage.defaultCode},
        {u"..\\..\\disk1\\readme_%s.txt", setupLanguage.primaryCode},
        {u"..\\..\\disk1\\readme_%s.txt", setupLanguage.defaultCode},
    };
    for (const auto& c : candidates) {
        SStrW name;
        name.Format(c.pattern, c.code.Text());
        if (IsExistingFile(name.Text()))
            return name;
    }
    return SStrW();
}

void OpenReadme() {
    SStrW readme = FindReadme();
    if (!readme.Length())
        return;
    // From the Windows folder by its full name: a search for "notepad" would
    // look in the installer's own folder first and run whatever lies there.
    SStrW command;
    command.Format(u"\"%s\\notepad.exe\" \"%s\"", WindowsFolder().Text(), readme.Text());
    StartDetached(command);
}
