// A folder's entries in the order the system returns them, through the
// narrow calls on the 9x family (names converted through the OEM code page)
// and the wide calls otherwise; both programs walk folders this way.
#pragma once

#include "platform/win32.h"
#include "src3/str.h"

class SFolderListing {
  public:
    SFolderListing() = default;
    ~SFolderListing() { Close(); }
    SFolderListing(const SFolderListing&) = delete;
    SFolderListing& operator=(const SFolderListing&) = delete;

    // The first entry matching `pattern` (such as "*.*"); false, with the
    // system's last error, when there is none or the folder cannot be read.
    bool Start(LPCWSTR pattern);
    // The next entry; false at the end.
    bool Next();
    bool IsFolder() const;
    SStrW Name() const;
    void Close();

  private:
    bool narrow_ = false;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW wideData_{};
    WIN32_FIND_DATAA narrowData_{};
};
