// Implements win_file_search.h.
#include "platform/calls/kernel/win_file_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calls/kernel/file_paths.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/drive_paths.h"

using namespace layer::files;

namespace {

namespace fs = std::filesystem;

// Converts Unix seconds and nanoseconds to 100-nanosecond ticks since 1601. For example, seconds 0
// and nanoseconds 250 give 11644473600 * 10000000 + 2 ticks; the 50 leftover nanoseconds are
// dropped by the integer division.
FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds) {
    // 1601-01-01 to 1970-01-01 in seconds.
    constexpr int64_t kEpochDifference = 11644473600LL;
    int64_t ticks = (seconds + kEpochDifference) * 10000000LL + nanoseconds / 100;
    // A negative count means a time before 1601, which FILETIME cannot hold, so it is clamped to
    // zero.
    if (ticks < 0)
        ticks = 0;
    FILETIME ft;
    // The 64-bit tick count is split into the two 32-bit halves the record keeps, low half first.
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

// Only ASCII letters are folded, so non-ASCII letters of different case never compare equal in
// patterns or in the listing order.
char16_t UpperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Greedy wildcard match with backtracking to the most recent '*'. On a mismatch, the star absorbs
// one more name character and matching resumes just after it. For example, "*.TXT" against
// "a.b.txt" first fails at 'a', then at ".b.", and succeeds once the star covers "a.b".
bool Glob(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    // starP is npos until a '*' is seen; a mismatch before any star fails at once.
    size_t starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// The platform's reading of patterns: a trailing ".*" also matches no
// extension at all, and a trailing "." asks for names without one.
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
    if (Glob(pattern, name))
        return true;
    // "readme.*" is retried as "readme", so a name without an extension also matches.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
        Glob(pattern.substr(0, pattern.size() - 2), name))
        return true;
    // "read." matches "read" but not "read.me". The pattern ".." is left to Glob alone, so it does
    // not match the name ".".
    if (pattern.size() >= 2 && pattern.back() == u'.' && pattern != u".." &&
        name.find(u'.') == std::u16string_view::npos &&
        Glob(pattern.substr(0, pattern.size() - 1), name))
        return true;
    return false;
}

// One listing entry, fully described when the search starts and copied out later by FindNextFile.
struct FoundEntry {
    std::u16string name;
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME created{}, accessed{}, written{};
};

// Follows links first; if that fails, it describes the link itself, so an entry whose target is
// missing still shows. Nothing is returned only when both calls fail.
std::optional<FoundEntry> Describe(const fs::path& path, std::u16string name) {
    struct statx sx;
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(AT_FDCWD, path.c_str(), 0, mask, &sx) != 0 &&
        statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
        return std::nullopt;  // gone since the folder was read
    FoundEntry e;
    e.name = std::move(name);
    e.attributes = AttributesOf(sx.stx_mode);
    // Folders report size zero whatever the file system says.
    e.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    // stx_mask tells whether the file system filled in the birth time.
    const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    e.created = ToFileTime(born.tv_sec, born.tv_nsec);
    e.accessed = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    e.written = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return e;
}

// State of one search handle: the listing fixed at FindFirstFile and a cursor into it. The lock
// gives concurrent FindNextFile calls on one handle distinct entries.
class FindObject : public layer::KernelObject {
  public:
    explicit FindObject(std::vector<FoundEntry> entries) : entries_(std::move(entries)) {}
    // The next entry, or nothing at the end.
    const FoundEntry* Next() {
        std::lock_guard<std::mutex> guard(lock_);
        // The returned pointer stays valid while the object lives, because entries_ is never
        // changed after construction.
        return next_ < entries_.size() ? &entries_[next_++] : nullptr;
    }

  private:
    std::mutex lock_;
    std::vector<FoundEntry> entries_;
    size_t next_ = 0;
};

// The listing of a search, or nothing with the last error set.
std::optional<std::vector<FoundEntry>> Search(std::u16string_view wanted) {
    // Splits at the last slash or backslash: "C:\dir\*.txt" gives folder "C:\dir\" and pattern
    // "*.txt".
    size_t cut = wanted.find_last_of(u"\\/");
    std::u16string_view folder, pattern;
    if (cut != std::u16string_view::npos) {
        folder = wanted.substr(0, cut + 1);
        pattern = wanted.substr(cut + 1);
    } else if (wanted.size() >= 2 && wanted[1] == u':') {
        folder = wanted.substr(0, 2);  // "C:*.txt": the drive's current folder
        pattern = wanted.substr(2);
    } else {
        pattern = wanted;
    }
    // Wildcards are allowed only after the last separator. A colon there, e.g. "dir\a:b", is
    // refused.
    if (HasReservedCharacters(pattern, true) || pattern.find(u':') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    // A bare pattern searches the current folder. When Resolve fails, this function sets no error
    // of its own.
    std::optional<fs::path> host = Resolve(folder.empty() ? u"." : folder);
    if (!host)
        return std::nullopt;
    // Checked only after the folder resolves, so "C:\missing\" reports Resolve's error rather than
    // ERROR_FILE_NOT_FOUND.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::error_code ec;
    // Errors land in ec, so an unreadable or missing folder reads as not a folder.
    if (!fs::is_directory(*host, ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }

    // The host bytes are kept beside the converted name so that statx gets exactly what the folder
    // listing returned.
    std::vector<std::pair<std::u16string, std::string>> names;  // shown, host
    for (const auto& entry : fs::directory_iterator(*host, ec)) {
        std::string hostName = entry.path().filename().string();
        names.emplace_back(layer::Utf8ToWide(hostName), hostName);
    }
    // Case-folded comparison first. On a folded tie, the shorter name comes first ("abc" before
    // "ABCD"). Names that differ only in case fall back to exact code units ("B" before "b").
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        size_t n = std::min(a.first.size(), b.first.size());
        for (size_t i = 0; i < n; ++i)
            if (UpperAscii(a.first[i]) != UpperAscii(b.first[i]))
                return UpperAscii(a.first[i]) < UpperAscii(b.first[i]);
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size()
                                                : a.first < b.first;
    });
    // A drive's root has no "." or "..".
    auto drivePath = layer::ToDrivePath(*host);
    // A drive root such as "C:\" has at most three characters. A folder with no drive path also
    // gets "." and "..".
    if (!drivePath || drivePath->size() > 3) {
        // ".." is inserted first and "." in front of it, giving ".", "..", then the sorted names.
        names.insert(names.begin(), {{u"..", ".."}});
        names.insert(names.begin(), {{u".", "."}});
    }

    std::vector<FoundEntry> found;
    for (auto& [shown, hostName] : names) {
        if (!MatchesPattern(pattern, shown))
            continue;
        // An entry that vanished between reading the folder and statx is skipped.
        if (auto entry = Describe(*host / hostName, std::move(shown)))
            found.push_back(std::move(*entry));
    }
    // Because an empty result fails here, FindFirst can count on at least one entry.
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return found;
}

// Fields shared by the wide and narrow records; there are no short names, so cAlternateFileName
// stays empty.
template <class Data>
void FillCommon(const FoundEntry& e, Data* data) {
    data->dwFileAttributes = e.attributes;
    data->ftCreationTime = e.created;
    data->ftLastAccessTime = e.accessed;
    data->ftLastWriteTime = e.written;
    data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
    data->dwReserved0 = 0;
    data->dwReserved1 = 0;
    data->cAlternateFileName[0] = 0;
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAW* data) {
    FillCommon(e, data);
    // Longer names are cut to MAX_PATH - 1 units to leave room for the terminator.
    size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
    std::copy_n(e.name.data(), n, data->cFileName);
    data->cFileName[n] = 0;
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAA* data) {
    FillCommon(e, data);
    // The narrow record gets the name in the ANSI code page, cut to MAX_PATH - 1 bytes.
    std::string name = layer::WideToNarrow(e.name, CP_ACP);
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.data(), n, data->cFileName);
    data->cFileName[n] = 0;
}

// Search returns either nothing or a non-empty listing, so the first Next() call below always
// yields an entry.
template <class Data>
HANDLE FindFirst(std::u16string_view wanted, Data* data) {
    auto entries = Search(wanted);
    if (!entries)
        return INVALID_HANDLE_VALUE;
    auto find = std::make_shared<FindObject>(std::move(*entries));
    Fill(*find->Next(), data);
    HANDLE handle = layer::RegisterHandle(std::move(find));
    // Cleared explicitly, so no error left over from Search or Describe shows after success.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

template <class Data>
BOOL FindNext(HANDLE handle, Data* data) {
    // Only search handles are accepted; a file or process handle gives ERROR_INVALID_HANDLE.
    auto find = layer::LookupHandleAs<FindObject>(handle);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const FoundEntry* e = find->Next();
    if (!e) {
        // Reaching the end does not close the handle; FindClose is still needed.
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(*e, data);
    return TRUE;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    if (WideCallsMissing())
        return INVALID_HANDLE_VALUE;
    return FindFirst(View(fileName), findData);
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    return FindFirst(FromAnsi(fileName), findData);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    if (WideCallsMissing())
        return FALSE;
    return FindNext(findFile, findData);
}

BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    return FindNext(findFile, findData);
}

BOOL FindClose(HANDLE findFile) {
    // The type is checked first so that FindClose never releases a file or other non-search
    // handle.
    if (!layer::LookupHandleAs<FindObject>(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return layer::ReleaseHandle(findFile) ? TRUE : FALSE;
}
