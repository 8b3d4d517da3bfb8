// The application framework's file class, as the foundation library's
// whole-file loader uses it: open by a narrow name with access and sharing
// flags, take the length, read, close.
//
// Built on CreateFileA, ReadFile and GetFileSize, so a name is read in the
// ANSI code page and sharing holds against every other handle of the layer.
// The framework reports failed reads with exceptions; here Read returns 0.
#pragma once

#include "platform/calls/kernel/win_base.h"

class CFile {
  public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
    };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE for a missing file, a folder, or a sharing violation (the reason
    // is in GetLastError). An open file is closed first.
    BOOL Open(LPCSTR fileName, UINT openFlags);
    ULONGLONG GetLength() const;
    // The count of bytes read; 0 at the end of the file or on failure.
    UINT Read(void* buffer, UINT count);
    // FALSE when not every byte could be written.
    BOOL Write(const void* buffer, UINT count);
    void Close();

  private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};
