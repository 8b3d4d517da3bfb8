// Implements folder_listing.h.
#include "src3/folder_listing.h"

#include "src3/family.h"

// Close comes first, so restarting a listing mid-walk does not leak the earlier search handle. The
// family is decided here and kept in narrow_, so Next, IsFolder and Name read the same record that
// Start filled.
bool SFolderListing::Start(LPCWSTR pattern) {
    Close();
    narrow_ = SIsWin9x();
    handle_ = narrow_ ? FindFirstFileA(SStrA(pattern).Text(), &narrowData_)
                      : FindFirstFileW(pattern, &wideData_);
    return handle_ != INVALID_HANDLE_VALUE;
}

// An invalid handle means that no Start succeeded or that Close has run, so the walk reports its
// end without calling the system.
bool SFolderListing::Next() {
    if (handle_ == INVALID_HANDLE_VALUE)
        return false;
    return narrow_ ? FindNextFileA(handle_, &narrowData_) != FALSE
                   : FindNextFileW(handle_, &wideData_) != FALSE;
}

bool SFolderListing::IsFolder() const {
    DWORD attributes = narrow_ ? narrowData_.dwFileAttributes : wideData_.dwFileAttributes;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SStrW SFolderListing::Name() const {
    return narrow_ ? SStrW(SStrA(narrowData_.cFileName)) : SStrW(wideData_.cFileName);
}

void SFolderListing::Close() {
    if (handle_ != INVALID_HANDLE_VALUE)
        FindClose(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}
