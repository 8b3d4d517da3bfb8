// Private machine state (see private_files.h).
#include "platform/machine/private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace layer {

Status MakePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // create_directories reports no error for a folder that already exists. The chmod below
    // therefore runs in both cases, giving the folder 0700 whatever the umask.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Status::FromErrno(ec.value(), "cannot create " + folder.string());
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0)
        return Status::FromErrno("cannot make " + folder.string() + " private");
    return Status::Ok();
}

bool IsOpenToOthers(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Any group or other permission bit counts. For example, 0750 gives true and 0700 gives false.
    return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace layer
