// Implements removal.h.
#include "uninstaller/removal.h"

#include "src3/family.h"
#include "src3/file.h"
#include "src3/folder_listing.h"
#include "src3/product_names.h"
#include "src3/registry.h"

namespace {

// With CLOSE_WAIT_MS at 1000, each close attempt looks for the window up to 20 times. A controller
// that is gone after 120 ms costs three sleeps, or 150 ms.
constexpr DWORD CLOSE_POLL_MS = 50;

// Only 'A' to 'Z' are folded, so letters outside ASCII must match exactly.
WCHAR LowerAscii(WCHAR c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c - 'A' + 'a') : c;
}

// The lengths are passed in so that a caller can compare a trimmed prefix without copying. Texts
// of different lengths never match.
bool SameText(LPCWSTR a, int32_t aLength, LPCWSTR b, int32_t bLength) {
    if (aLength != bLength)
        return false;
    for (int32_t i = 0; i < aLength; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Counts WCHARs up to the terminator; `text` must be non-null and terminated.
int32_t LengthOf(LPCWSTR text) {
    int32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// The length without one trailing backslash.
int32_t TrimmedLength(LPCWSTR folder) {
    // For example, "C:\Dir\" gives 6 and "C:\" gives 2. Only one backslash is dropped.
    int32_t n = LengthOf(folder);
    return n > 0 && folder[n - 1] == '\\' ? n - 1 : n;
}

// These words follow the path in parentheses in the report, for example "(access denied)". Any
// other code is shown as its decimal number.
SStrW ReasonFor(DWORD error) {
    SStrW reason;
    switch (error) {
        case ERROR_ACCESS_DENIED:
            reason.Assign(u"access denied");
            break;
        case ERROR_SHARING_VIOLATION:
            reason.Assign(u"in use");
            break;
        case ERROR_DIR_NOT_EMPTY:
            reason.Assign(u"a folder that is not empty");
            break;
        case ERROR_PATH_NOT_FOUND:
            reason.Assign(u"cannot be reached");
            break;
        default:
            reason.Format(u"error %u", static_cast<unsigned>(error));
            break;
    }
    return reason;
}

// Builds one report line of the form path, space, then the reason in parentheses.
void AddFailure(RemovalFailures& failures, const SStrW& what, DWORD error) {
    SStrW reason = ReasonFor(error);
    SStrW line(what);
    line.Append(u" (", reason.Text(), u")", nullptr);
    failures.push_back(line);
}

// Only ERROR_FILE_NOT_FOUND counts as already removed. ERROR_PATH_NOT_FOUND is still reported, as
// "cannot be reached".
bool IsGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND;
}

// ---- the family's calls ----

bool DeleteOneFile(const SStrW& path) {
    // On failure the reason is left in GetLastError, and callers read it right after this returns.
    if (SIsWin9x()) {
        SStrA narrow(path);
        return DeleteFileA(narrow.Text());
    }
    return DeleteFileW(path.Text());
}

// RemoveDirectory removes only an empty folder; a full one fails with ERROR_DIR_NOT_EMPTY. That is
// why the contents of a subfolder are never touched.
bool RemoveOneFolder(const SStrW& path) {
    if (SIsWin9x()) {
        SStrA narrow(path);
        return RemoveDirectoryA(narrow.Text());
    }
    return RemoveDirectoryW(path.Text());
}

// GetWindowsDirectory returns the needed size when the buffer is too small, hence the `< MAX_PATH`
// test. If the path does not fit, the current folder stays as it is.
void EnterWindowsFolder() {
    if (SIsWin9x()) {
        char folder[MAX_PATH];
        if (GetWindowsDirectoryA(folder, MAX_PATH) < MAX_PATH)
            SetCurrentDirectoryA(folder);
        return;
    }
    WCHAR folder[MAX_PATH];
    if (GetWindowsDirectoryW(folder, MAX_PATH) < MAX_PATH)
        SetCurrentDirectoryW(folder);
}

// Stays empty when the call fails (0) or the path does not fit. IsProtectedFolder then skips the
// Windows-folder comparison.
SStrW WindowsFolder() {
    SStrW folder;
    if (SIsWin9x()) {
        char narrow[MAX_PATH];
        UINT n = GetWindowsDirectoryA(narrow, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            folder.Assign(SStrA(narrow));
        return folder;
    }
    WCHAR wide[MAX_PATH];
    UINT n = GetWindowsDirectoryW(wide, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        folder.Assign(wide);
    return folder;
}

// One listed name, and whether it is a folder, which selects RemoveOneFolder or DeleteOneFile.
struct Entry {
    SStrW name;
    bool isFolder;
};

// Only "." and ".." exactly are skipped; names such as ".x" or "..x" are real entries.
bool IsDotEntry(LPCWSTR name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The entries of `folder`, "." and ".." left out; false when it cannot be read.
bool ListFolder(const SStrW& folder, std::vector<Entry>& entries) {
    SStrW pattern(folder);
    pattern.AppendPath(u"*.*");
    SFolderListing listing;
    // ERROR_FILE_NOT_FOUND from the first match means the folder has no entries, which counts as
    // success with an empty list. Any other failure returns false, and the caller reads
    // GetLastError.
    if (!listing.Start(pattern.Text()))
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        SStrW name = listing.Name();
        if (!IsDotEntry(name.Text()))
            entries.push_back({name, listing.IsFolder()});
    } while (listing.Next());
    return true;
}

// Looks up by class alone (no title), so a controller is found whatever its title shows. Only one
// window is returned per call.
HWND FindController() {
    return FindWindowA(CONTROLLER_WINDOW_NAME, nullptr);
}

// For example, key "K" and value "V" give "HKEY_LOCAL_MACHINE\K, value V"; a null value gives the
// key alone.
SStrW RegistryName(LPCWSTR key, LPCWSTR value) {
    SStrW name(u"HKEY_LOCAL_MACHINE\\");
    name.Append(key, nullptr);
    if (value)
        name.Append(u", value ", value, nullptr);
    return name;
}

}  // namespace

// "C:\A\" and "c:\a" both trim to length 4 and fold to the same text, so they match. "C:\A\\"
// keeps one backslash and does not match "C:\A".
bool SameFolder(LPCWSTR a, LPCWSTR b) {
    return SameText(a, TrimmedLength(a), b, TrimmedLength(b));
}

// Leading blanks are skipped. A quoted path runs to the next quote; a bare one is cut at the first
// space. `"C:\P F\remove.exe" -s` yields the folder of C:\P F\remove.exe.
SStrW FolderOfCommand(LPCWSTR command) {
    while (*command == ' ' || *command == '\t')
        ++command;
    SStrW program;
    if (*command == '"')
        program.AssignUntil(command + 1, '"');
    else
        program.AssignUntil(command, ' ');
    return FolderOf(program.Text());
}

bool IsProtectedFolder(LPCWSTR folder) {
    // Relative or unusual paths count as protected, so no removal starts there. A trimmed length
    // of 3 or less catches drive roots such as "C:\" and "C:".
    if (!IsPlainAbsolutePath(folder) || TrimmedLength(folder) <= 3)
        return true;
    LPCWSTR programFiles = GetProgramFilesFolder();
    // The program-files and Windows comparisons are made only when those folders are known and
    // non-empty.
    if (programFiles && *programFiles && SameFolder(folder, programFiles))
        return true;
    SStrW windows = WindowsFolder();
    return windows.Length() > 0 && SameFolder(folder, windows.Text());
}

bool CloseRunningController() {
    HWND window = FindController();
    // The message goes to the window found last, so if another controller window is still there
    // after the first closes, it gets the next attempt. The worst case is about CLOSE_ATTEMPTS ×
    // CLOSE_WAIT_MS, which is 5 seconds.
    for (int attempt = 0; window && attempt < CLOSE_ATTEMPTS; ++attempt) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        // Within each second the window is looked for again and again, so
        // that a controller that closes at once costs no full second.
        for (DWORD waited = 0; waited < CLOSE_WAIT_MS; waited += CLOSE_POLL_MS) {
            Sleep(CLOSE_POLL_MS);
            window = FindController();
            if (!window)
                break;
        }
    }
    // A fresh lookup decides the result, including when all attempts ran out.
    return FindController() == nullptr;
}

void RemoveRunValue(RemovalFailures& failures) {
    HKEY key = nullptr;
    LONG result;
    if (SIsWin9x()) {
        SStrA keyName(RUN_KEY);
        result = RegOpenKeyA(HKEY_LOCAL_MACHINE, keyName.Text(), &key);
        if (result == ERROR_SUCCESS) {
            SStrA valueName(RUN_VALUE);
            result = RegDeleteValueA(key, valueName.Text());
            RegCloseKey(key);
        }
    } else {
        result = RegOpenKeyW(HKEY_LOCAL_MACHINE, RUN_KEY, &key);
        if (result == ERROR_SUCCESS) {
            result = RegDeleteValueW(key, RUN_VALUE);
            RegCloseKey(key);
        }
    }
    // `result` holds the error of whichever step stopped, the open or the delete. A missing key or
    // value both give ERROR_FILE_NOT_FOUND and are not failures. Other Run values and the key
    // itself stay.
    if (result != ERROR_SUCCESS && !IsGone(static_cast<DWORD>(result)))
        AddFailure(failures, RegistryName(RUN_KEY, RUN_VALUE), static_cast<DWORD>(result));
}

void RemoveFolderEntries(const SStrW& folder, RemovalFailures& failures) {
    std::vector<Entry> entries;
    // A folder that cannot be read at all becomes one failure, and nothing in it is tried.
    if (!ListFolder(folder, entries)) {
        AddFailure(failures, folder, GetLastError());
        return;
    }
    for (const Entry& entry : entries) {
        // The uninstaller's own file is matched ignoring ASCII case and skipped here;
        // RemoveOwnFileAndFolder deletes it last.
        if (!entry.isFolder && SameFolder(entry.name.Text(), UNINSTALLER_FILE_NAME))
            continue;
        SStrW path(folder);
        path.AppendPath(entry.name.Text());
        bool removed = entry.isFolder ? RemoveOneFolder(path) : DeleteOneFile(path);
        // An entry that disappeared between listing and removal is not reported.
        if (!removed && !IsGone(GetLastError()))
            AddFailure(failures, path, GetLastError());
    }
}

bool RemoveOwnFileAndFolder(const SStrW& folder, RemovalFailures& failures) {
    SStrW own(folder);
    own.AppendPath(UNINSTALLER_FILE_NAME);
    // Returns false only when the uninstaller's own file remains. Without that file the removal
    // could not be run again, so the caller then keeps the Uninstall key.
    if (!DeleteOneFile(own) && !IsGone(GetLastError())) {
        AddFailure(failures, own, GetLastError());
        return false;
    }
    // Out of the folder before it goes.
    EnterWindowsFolder();
    // A folder that cannot be removed is reported, but the result stays true, so the caller still
    // deletes the Uninstall key.
    if (!RemoveOneFolder(folder) && !IsGone(GetLastError()))
        AddFailure(failures, folder, GetLastError());
    return true;
}

void RemoveUninstallKey(RemovalFailures& failures) {
    LONG result;
    if (SIsWin9x()) {
        SStrA keyName(UNINSTALL_KEY);
        result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyName.Text());
    } else {
        result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, UNINSTALL_KEY);
    }
    // The key's values go with the key; a key that is already missing is not a failure.
    if (result != ERROR_SUCCESS && !IsGone(static_cast<DWORD>(result)))
        AddFailure(failures, RegistryName(UNINSTALL_KEY, nullptr), static_cast<DWORD>(result));
}

bool IsInstallFolder(const SStrW& folder, const SStrW& dest) {
    // The protection check comes first, so even a registered UninstallString that points at a
    // drive root or the Windows folder cannot pass.
    if (folder.Length() == 0 || IsProtectedFolder(folder.Text()))
        return false;
    SStrW registered;
    if (SRegReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, u"UninstallString", registered)) {
        SStrW registeredFolder = FolderOfCommand(registered.Text());
        if (SameFolder(registeredFolder.Text(), folder.Text()))
            return true;
    }
    // This is the fallback when the registry entry is missing or points elsewhere. For example,
    // program files "C:\Program Files" and dest "A\B" expect "C:\Program Files\A\B".
    LPCWSTR programFiles = GetProgramFilesFolder();
    if (!programFiles || !*programFiles || dest.Length() == 0)
        return false;
    SStrW expected(programFiles);
    expected.AppendPath(dest.Text());
    return SameFolder(expected.Text(), folder.Text());
}
