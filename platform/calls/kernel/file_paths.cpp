// Implements file_paths.h.
#include "platform/calls/kernel/file_paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/base/status.h"
#include "platform/calls/kernel/family_calls.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/calls/kernel/win_files.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"

namespace layer::files {

namespace fs = std::filesystem;

// Front-line helpers for the layer's file calls: a name arrives narrow (converted from the ANSI
// code page) or wide, is checked for reserved characters, then is mapped to a host path with a
// length check, and errno from a failed host call is mapped back to a platform error. Resolve runs
// HasReservedCharacters before ToHostPath, so a bad character reports ERROR_INVALID_NAME rather
// than a path error. ErrorOf takes the errno of a call on a host path such as Resolve returns.
bool WideCallsMissing() {
    if (layer::WideCallsMissing()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return true;
    }
    return false;
}

// A null pointer is converted as an empty text rather than dereferenced.
std::u16string FromAnsi(LPCSTR text) {
    return NarrowToWide(text ? text : "", CP_ACP);
}

// Null gives an empty view; otherwise the view runs up to the terminator, without it.
std::u16string_view View(LPCWSTR text) {
    return text ? std::u16string_view(text, WideLength(text)) : std::u16string_view();
}

namespace {

// Control characters below 32 and < > " | are reserved in every case; * and ? only when wildcards
// are not allowed.
bool IsReserved(char16_t c, bool wildcardsAllowed) {
    if (c < 32)
        return true;
    switch (c) {
        case u'<':
        case u'>':
        case u'"':
        case u'|':
            return true;
        case u'*':
        case u'?':
            return !wildcardsAllowed;
        default:
            return false;
    }
}

}  // namespace

bool HasReservedCharacters(std::u16string_view path, bool wildcardsAllowed) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsReserved(path[i], wildcardsAllowed))
            return true;
        // A colon is allowed only at index 1, a drive letter's place: "C:x" passes, "ab:c" and
        // ":x" fail.
        if (path[i] == u':' && i != 1)
            return true;
    }
    return false;
}

std::optional<fs::path> Resolve(std::u16string_view path, size_t lengthLimit) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // Called with the default, so wildcards count as bad characters here.
    if (HasReservedCharacters(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    auto host = ToHostPath(path);
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // A full path written out ("C:\\...") only loses characters on its way
    // to the host (empty, "." and ".." names), so one short enough as
    // written needs no second look.
    const bool full = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
    // The +1 counts the terminator: with a limit of 10, a full path of 9 characters returns at
    // once, while a relative name is measured by the drive path of where it lands on the host.
    if (full && path.size() + 1 <= lengthLimit)
        return host;
    // A host path with no drive path is not refused: it is returned as it is.
    if (auto drive = ToDrivePath(*host); drive && drive->size() + 1 > lengthLimit) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    return host;
}

DWORD ErrorOf(int err, const fs::path& host) {
    if (err == ENOENT) {
        std::error_code ec;
        // ENOENT is split by the parent folder: present means the file is missing, absent means
        // the path; an is_directory failure counts as absent.
        return fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                        : ERROR_PATH_NOT_FOUND;
    }
    return ErrorCodeFromErrno(err);
}

DWORD AttributesOf(mode_t mode) {
    DWORD attributes = 0;
    if (S_ISDIR(mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((mode & 0222) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    // A mode with neither flag gives FILE_ATTRIBUTE_NORMAL, never 0; read-only means no write bit
    // for owner, group or others (0222).
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace layer::files
