// Implements afx_file.h.
#include "platform/afx/afx_file.h"

#include "platform/calls/kernel/win_files.h"

// Wraps one Win32 file handle. Open maps the mode, sharing and create flags onto CreateFileA's
// access, share and disposition arguments; Read, Write and GetLength then act on that handle until
// Close or destruction releases it. file_ holds INVALID_HANDLE_VALUE whenever no file is open.
CFile::~CFile() {
    Close();
}

BOOL CFile::Open(LPCSTR fileName, UINT openFlags) {
    Close();
    DWORD access = GENERIC_READ;
    // The low two bits choose access: modeWrite and modeReadWrite are mapped, and any other value
    // stays GENERIC_READ.
    switch (openFlags & 0x3) {
        case modeWrite:
            access = GENERIC_WRITE;
            break;
        case modeReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            break;
    }
    DWORD share = 0;  // exclusive unless a sharing flag says otherwise
    switch (openFlags & 0x70) {
        case shareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            break;
    }
    // modeCreate makes a new file or truncates an existing one; without it, a missing file makes
    // Open fail and file_ stays closed.
    DWORD disposition = (openFlags & modeCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE file =
        CreateFileA(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    file_ = file;
    return TRUE;
}

ULONGLONG CFile::GetLength() const {
    DWORD high = 0;
    DWORD low = GetFileSize(file_, &high);
    // INVALID_FILE_SIZE can be a genuine low word of a large file, so failure, which returns 0, is
    // judged from the last error.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return 0;
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

UINT CFile::Read(void* buffer, UINT count) {
    DWORD done = 0;
    if (!ReadFile(file_, buffer, count, &done, nullptr))
        return 0;
    return done;
}

BOOL CFile::Write(const void* buffer, UINT count) {
    DWORD done = 0;
    // A short write counts as failure.
    return WriteFile(file_, buffer, count, &done, nullptr) && done == count;
}

void CFile::Close() {
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}
