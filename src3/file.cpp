// Implements file.h.
#include "src3/file.h"

#include "src3/registry.h"

namespace {

// Thrown by CreateFolderPath when a level cannot be created, or when a non-folder stands where the
// requested folder should be.
const SExcept FOLDER_FAILURE = {"file", 242};

bool IsBackslash(WCHAR c) {
    return c == '\\';
}

// Compares the last four characters with ".exe", ignoring case; at least five characters are
// needed. "A.EXE" passes, ".exe" alone does not.
bool EndsWithExe(const SStrW& token) {
    static const char EXE[] = ".exe";
    int32_t n = token.Length();
    if (n < 5)
        return false;
    for (int i = 0; i < 4; ++i) {
        WCHAR c = token.Text()[n - 4 + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<WCHAR>(c - 'A' + 'a');
        if (c != EXE[i])
            return false;
    }
    return true;
}

// The program token of a command line: the quoted text, or the text up to the
// first space, "/", "-" or tab.
SStrW ProgramToken(LPCWSTR line) {
    SStrW token;
    // A quoted name runs to the closing quote, spaces included. Otherwise "setup /s" yields
    // "setup".
    if (line[0] == '"') {
        token.AssignUntil(line + 1, '"');
        return token;
    }
    int32_t n = 0;
    while (line[n] && line[n] != ' ' && line[n] != '/' && line[n] != '-' && line[n] != '\t')
        ++n;
    token.AssignN(line, n);
    return token;
}

DWORD Attributes(LPCWSTR path) {
    DWORD attributes = GetFileAttributesW(path);
    // Only a not-implemented wide call is retried, with a narrow copy of the path; any other
    // failure is returned as is.
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        SStrA narrow(path);
        attributes = GetFileAttributesA(narrow.Text());
    }
    return attributes;
}

bool IsFolder(LPCWSTR path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates one folder; the error of the call that answered, 0 on success.
DWORD CreateOneFolder(LPCWSTR path) {
    if (CreateDirectoryW(path, nullptr))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_CALL_NOT_IMPLEMENTED) {
        SStrA narrow(path);
        if (CreateDirectoryA(narrow.Text(), nullptr))
            return 0;
        error = GetLastError();
    }
    return error;
}

}  // namespace

// Filled by GetProgramFilesFolder. Empty means not read yet, so a failed read is retried on the
// next call.
SStrW programFilesCache;

void EnterProgramFolder() {
    SStrW folder = GetProgramFolder();
    // Empty when the program could not be located; the current directory is then left alone.
    if (folder.Length() == 0)
        return;
    if (!SetCurrentDirectoryW(folder.Text()) && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        SStrA narrow(folder);
        SetCurrentDirectoryA(narrow.Text());
    }
}

// "setup" becomes "setup.exe". An absolute name gives its folder directly; otherwise the search
// result is used, and an empty result gives an empty folder.
SStrW GetProgramFolder() {
    SStrW line(GetCommandLineW());
    SStrW name = ProgramToken(line.Text());
    if (!EndsWithExe(name))
        name.Append(u".exe", nullptr);
    if (IsPlainAbsolutePath(name.Text()))
        return FolderOf(name.Text());
    return FolderOf(FindOnSearchPath(name.Text()).Text());
}

// Requires "X:\" and rejects any segment that starts with ".\" or "..". "C:\a\b" passes,
// "C:\a\..\b" and relative paths do not.
bool IsPlainAbsolutePath(LPCWSTR path) {
    if (!path || path[0] == 0 || path[1] != ':' || !IsBackslash(path[2]))
        return false;
    for (LPCWSTR segment = path + 3;;) {
        if (segment[0] == '.' && (IsBackslash(segment[1]) || segment[1] == '.'))
            return false;
        while (*segment && !IsBackslash(*segment))
            ++segment;
        if (!*segment)
            return true;
        ++segment;
    }
}

// Search order: the absolute name as given, then the current directory, then each PATH entry.
// Empty entries from ";;" are skipped, and relative entries are resolved against the current
// directory.
SStrW FindOnSearchPath(LPCWSTR name) {
    if (IsPlainAbsolutePath(name))
        return IsExistingFile(name) ? SStrW(name) : SStrW();
    SStrW cwd;
    cwd.SetFromCurrentDir();
    SStrW candidate = ResolveRelative(cwd.Text(), name);
    if (IsExistingFile(candidate.Text()))
        return candidate;
    SStrW path;
    path.SetFromEnv(u"PATH");
    SStrW entry;
    for (LPCWSTR p = path.Text();;) {
        while (*p == ';')
            ++p;
        if (!*p)
            return SStrW();
        entry.AssignUntil(p, ';');
        p += entry.Length();
        candidate = ResolveRelative(entry.Text(), name);
        if (!IsPlainAbsolutePath(candidate.Text()))
            candidate = ResolveRelative(cwd.Text(), candidate.Text());
        if (IsExistingFile(candidate.Text()))
            return candidate;
    }
}

// Consumes leading ".\" and "..\" steps, where each ".." drops the last segment of `base`. For
// example, base "C:\a\b" with "..\c.exe" becomes "C:\a" with "c.exe" appended.
SStrW ResolveRelative(LPCWSTR base, LPCWSTR rel) {
    SStrW s(base);
    LPCWSTR p = rel ? rel : u"";
    for (;;) {
        if (p[0] == '.' && IsBackslash(p[1])) {
            p += 2;
            continue;
        }
        if (p[0] == '.' && p[1] == '.' && IsBackslash(p[2])) {
            p += 3;
            if (s.LastChar() == '\\')
                s.AssignN(s.Text(), s.Length() - 1);
            int32_t last = s.Length() - 1;
            while (last >= 0 && !IsBackslash(s.Text()[last]))
                --last;
            if (last < 0)
                return s;
            s.AssignN(s.Text(), last);
            continue;
        }
        s.AppendPath(p);
        return s;
    }
}

// The text before the last backslash: "C:\a\b.exe" gives "C:\a", "C:\x" gives "C:", and a path
// with no backslash gives empty.
SStrW FolderOf(LPCWSTR path) {
    SStrW folder;
    if (!path)
        return folder;
    int32_t last = -1;
    for (int32_t i = 0; path[i]; ++i)
        if (IsBackslash(path[i]))
            last = i;
    if (last >= 0)
        folder.AssignN(path, last);
    return folder;
}

bool IsExistingFile(LPCWSTR path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CreateFolderPath(LPCWSTR path) {
    // The usual case in the installer's copy loop: all there already.
    if (path[0] && IsFolder(path))
        return;
    SStrW level;
    int32_t at = 0;
    // Skips the drive and the root backslash, so "C:\a\b" creates "C:\a" and then "C:\a\b", never
    // "C:".
    if (path[0] && path[1] == ':')
        at = 2;
    if (IsBackslash(path[at]))
        ++at;
    for (;;) {
        int32_t end = at;
        while (path[end] && !IsBackslash(path[end]))
            ++end;
        level.AssignN(path, end);
        DWORD error = CreateOneFolder(level.Text());
        // An intermediate level that already exists is fine.
        if (error != 0 && error != ERROR_ALREADY_EXISTS)
            throw FOLDER_FAILURE;
        // The last level is reached when the text ends or only a trailing backslash remains:
        // "C:\a\" stops after "C:\a".
        const bool last = !path[end] || !path[end + 1];
        // A file in the way also answers "already exists"; for the folder the
        // caller asked for that must not pass as success.
        if (last && error == ERROR_ALREADY_EXISTS && !IsFolder(level.Text()))
            throw FOLDER_FAILURE;
        if (last)
            return;
        at = end + 1;
    }
}

LPCWSTR GetProgramFilesFolder() {
    static const WCHAR CURRENT_VERSION[] = u"Software\\Microsoft\\Windows\\CurrentVersion";
    // ProgramFilesDir is read first and ProgramFilesPath only if that fails. If both fail the
    // result is empty text, and the next call tries again.
    if (programFilesCache.Length() == 0 &&
        !SRegReadString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"ProgramFilesDir", programFilesCache))
        SRegReadString(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"ProgramFilesPath", programFilesCache);
    return programFilesCache.Text();
}
