// Implements status.h.
#include "platform/base/status.h"

#include <cerrno>
#include <cstring>

#include "platform/base/win_errors.h"

namespace layer {

// Any errno not listed becomes ERROR_GEN_FAILURE; 0 becomes success.
uint32_t ErrorCodeFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ETXTBSY:  // a running program's file, which the platform keeps open too
        case EBUSY:
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

Status Status::Failure(uint32_t code, std::string text) {
    Status s;
    // ok() tests for code 0, so replacing 0 keeps every failure from reading as success.
    s.code_ = code ? code : static_cast<uint32_t>(ERROR_GEN_FAILURE);
    s.text_ = std::move(text);
    return s;
}

Status Status::FromErrno(int err, const std::string& what) {
    return FromErrnoAs(ErrorCodeFromErrno(err), err, what);
}

Status Status::FromErrnoAs(uint32_t code, int err, const std::string& what) {
    // For example, "open settings: No such file or directory". The errno is kept for errnoValue.
    Status s = Failure(code, what + ": " + std::strerror(err));
    s.errno_ = err;
    return s;
}

// Reads errno at the moment of the call, so it must come before any other call that may change
// errno.
Status Status::FromErrno(const std::string& what) {
    return FromErrno(errno, what);
}

Status Status::WithContext(const std::string& context) const {
    if (ok())
        return *this;
    Status s = *this;
    // Contexts stack outward: "b" over "a: x" gives "b: a: x". The code and the errno stay as they
    // were.
    s.text_ = context + ": " + text_;
    return s;
}

}  // namespace layer
