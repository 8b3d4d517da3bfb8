// Named mutexes as lock files of the machine's run folder (see win_mutex.h).
#include "platform/calls/kernel/win_mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/status.h"
#include "platform/calls/kernel/handles.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/file_name_escape.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace {

// The byte every handle holds shared while it is open, and the byte held
// exclusively while one handle decides whether the name is new.
constexpr off_t kExistsByte = 0;
constexpr off_t kCreateByte = 1;

class NamedMutex final : public KernelObject {
  public:
    explicit NamedMutex(UniqueFd lock) : lock_(std::move(lock)) {}
    void OnClose() override { lock_.Reset(); }  // the shared lock goes with it

  private:
    UniqueFd lock_;
};

// Takes (or with F_UNLCK gives up) a lock of `type` on one byte of the
// open file description; F_OFD_SETLKW waits, F_OFD_SETLK does not.
bool LockByte(int fd, int command, short type, off_t byte) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(fd, command, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// The file name of a mutex name: letters, digits, '-' and '_' as they are,
// every other byte as %XX, so that no name reaches another folder or looks
// like a run-state record (KIND.PID.ID).
std::string LockFileName(const std::string& name) {
    return "mutex-" + EscapedFileName(name, "-_");
}

// Opens the name's lock and takes its shared byte; *existed tells whether
// another open handle held it already.
Status OpenNamed(const std::string& name, UniqueFd* lock, bool* existed) {
    const Machine& machine = CurrentMachine();
    if (Status made = MakePrivateFolder(machine.RunFolder()); !made)
        return made;
    std::filesystem::path file = machine.RunFolder() / LockFileName(name);
    lock->Reset(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
    if (!*lock)
        return Status::FromErrno("open " + file.string());
    int fd = lock->get();
    if (!LockByte(fd, F_OFD_SETLKW, F_WRLCK, kCreateByte))
        return Status::FromErrno("lock " + file.string());
    // With the creation byte held nobody else is deciding: the name is new
    // exactly when no other description holds the shared byte.
    *existed = !LockByte(fd, F_OFD_SETLK, F_WRLCK, kExistsByte);
    bool shared = LockByte(fd, F_OFD_SETLK, F_RDLCK, kExistsByte);
    int error = errno;
    LockByte(fd, F_OFD_SETLK, F_UNLCK, kCreateByte);
    return shared ? Status::Ok() : Status::FromErrno(error, "share " + file.string());
}

}  // namespace

}  // namespace layer

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
    layer::UniqueFd lock;
    bool existed = false;
    if (name && *name) {
        if (layer::Status opened = layer::OpenNamed(name, &lock, &existed); !opened) {
            SetLastError(opened.code());
            return nullptr;
        }
    }
    HANDLE handle = layer::RegisterHandle(std::make_shared<layer::NamedMutex>(std::move(lock)));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    if (!layer::LookupHandleAs<layer::NamedMutex>(mutex)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
