// Implements win_environment.h.
#include "platform/calls/kernel/win_environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/status.h"
#include "platform/calls/kernel/family_calls.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"

// Declared here so that FindName can scan every name in the real process environment.
extern char** environ;

namespace {

bool IsPath(const std::string& name) {
    return layer::SameNameIgnoringCase(name, "PATH");
}

// The name as the environment spells it (first match of any case).
std::optional<std::string> FindName(const std::string& name) {
    // An exact spelling is found through getenv first; otherwise the first entry whose name
    // matches without regard to case, in environment order, wins.
    if (std::getenv(name.c_str()))
        return name;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        std::string candidate(*e, static_cast<size_t>(eq - *e));
        if (layer::SameNameIgnoringCase(candidate, name))
            return candidate;
    }
    return std::nullopt;
}

// Each ':' entry becomes one ';' entry, with empty entries kept, so a::b gives a;;b. An absolute
// entry becomes a drive path when some drive holds it and is otherwise left as written, while a
// relative entry gets '\' in place of '/'.
std::string PathToPlatform(const std::string& hostPath) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t colon = hostPath.find(':', start);
        std::string entry =
            hostPath.substr(start, colon == std::string::npos ? colon : colon - start);
        if (start > 0)
            out += ';';
        if (!entry.empty() && entry[0] == '/') {
            auto drive = layer::ToDrivePath(entry);
            if (drive)
                entry = layer::WideToUtf8(*drive);
        } else {
            for (char& c : entry)
                if (c == '/')
                    c = '\\';
        }
        out += entry;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return out;
}

std::string PathToHost(const std::string& platformPath) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t semi = platformPath.find(';', start);
        std::string entry =
            platformPath.substr(start, semi == std::string::npos ? semi : semi - start);
        if (start > 0)
            out += ':';
        // Only an entry of drive-path shape (at least three characters with ':' second) is
        // converted; C:\bin;tools keeps tools as it is, and a drive path that maps to no host
        // folder is written unchanged.
        if (entry.size() >= 3 && entry[1] == ':') {
            auto host = layer::ToHostPath(layer::Utf8ToWide(entry));
            if (host)
                entry = host->string();
        }
        out += entry;
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return out;
}

// Value in UTF-8 with PATH converted; nothing when unset.
std::optional<std::string> ReadVariable(const std::string& name) {
    auto real = FindName(name);
    if (!real)
        return std::nullopt;
    std::string value = std::getenv(real->c_str());
    // IsPath compares without regard to case, so Path and path are converted too.
    return IsPath(name) ? PathToPlatform(value) : value;
}

bool WriteVariable(const std::string& name, const char* valueUtf8) {
    // A name that is empty or contains '=' could not be told apart from its value in an
    // environment entry.
    if (name.empty() || name.find('=') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // An existing variable is updated under its present spelling, so no second variable differing
    // only by case appears; a new variable takes the spelling it was given.
    std::string real = FindName(name).value_or(name);
    if (!valueUtf8) {
        unsetenv(real.c_str());
        return true;
    }
    std::string value = IsPath(name) ? PathToHost(valueUtf8) : std::string(valueUtf8);
    return setenv(real.c_str(), value.c_str(), 1) == 0;
}

template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
    // With text abc, a size of 4 copies three characters plus the terminator and returns 3; a size
    // of 3, or a null buffer, returns 4 and leaves the buffer untouched.
    if (text.size() + 1 > size || !buffer)
        return static_cast<DWORD>(text.size() + 1);
    std::char_traits<Char>::copy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

std::optional<std::u16string> CurrentFolder() {
    char buf[4096];
    // getcwd fails when the path does not fit 4096 bytes or the folder was removed; ToDrivePath
    // may also find no drive for it. Either case ends as ERROR_PATH_NOT_FOUND in the callers.
    if (!getcwd(buf, sizeof buf))
        return std::nullopt;
    return layer::ToDrivePath(buf);
}

BOOL ChangeFolder(std::u16string_view path) {
    auto host = layer::ToHostPath(path);
    if (!host) {
        // A path that leads to no host folder is reported the way a missing path is.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (chdir(host->c_str()) != 0) {
        // A file where a folder was asked for is its own error here.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : layer::ErrorCodeFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (layer::RefuseWideCall())
        return 0;
    auto value = ReadVariable(layer::WideToUtf8(name ? name : u""));
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // Success is set explicitly so that a caller can tell an empty value (0 with ERROR_SUCCESS)
    // from an unset one.
    SetLastError(ERROR_SUCCESS);
    return CopyOut(layer::Utf8ToWide(*value), buffer, size);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    // The ANSI name is turned into UTF-8 by way of wide text, so it matches the same variables
    // that the wide call would match.
    std::string n = layer::WideToUtf8(layer::NarrowToWide(name ? name : "", CP_ACP));
    auto value = ReadVariable(n);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    // The length and the needed size are counted in ANSI bytes, which can differ from the wide
    // count for the same value.
    return CopyOut(layer::WideToNarrow(layer::Utf8ToWide(*value), CP_ACP), buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    if (layer::RefuseWideCall())
        return FALSE;
    // A null value removes the variable, whereas an empty string sets it to an empty value.
    std::string v = value ? layer::WideToUtf8(value) : std::string();
    return WriteVariable(layer::WideToUtf8(name ? name : u""), value ? v.c_str() : nullptr);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    if (layer::RefuseWideCall())
        return 0;
    auto folder = CurrentFolder();
    if (!folder) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(*folder, buffer, size);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    auto folder = CurrentFolder();
    if (!folder) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // The folder is returned in the ANSI code page, and sizes are counted in its bytes.
    return CopyOut(layer::WideToNarrow(*folder, CP_ACP), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
    if (layer::RefuseWideCall())
        return FALSE;
    // A null path is taken as empty and goes through the same lookup as any other.
    return ChangeFolder(path ? path : u"");
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    return ChangeFolder(layer::NarrowToWide(path ? path : "", CP_ACP));
}
