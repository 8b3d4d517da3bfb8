// An open file of the layer: what a file handle holds. The handle is an
// open(2) descriptor in the handle table; reads and writes go straight to it,
// whole counts at a time, and its access is checked on each call as the
// platform checks it.
//
// Tested through win_files_test.cpp.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_base.h"

namespace layer::files {

class FileObject : public KernelObject {
  public:
    FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
    ~FileObject() override;

    void OnClose() override;
    BOOL Read(void* buffer, DWORD count, DWORD* done) override;
    BOOL Write(const void* buffer, DWORD count, DWORD* done) override;
    std::optional<struct stat> Stat();
    // -1 once closed.
    int Descriptor();

  private:
    std::mutex lock_;
    int fd_;
    DWORD access_;
};

// Opens a host file as CreateFile does (dispositions, the read-only
// attribute, sharing modes): the file, or nothing with the last error set.
// On success the last error is ERROR_ALREADY_EXISTS where the platform says
// so, else ERROR_SUCCESS.
std::shared_ptr<FileObject> OpenFile(const std::filesystem::path& host, DWORD access, DWORD share,
                                     DWORD disposition, DWORD attributes);

}  // namespace layer::files
