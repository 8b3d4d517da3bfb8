// Whole files: written atomically (a new file renamed over the old one), read
// in one piece, and the key=value lines of record files.
#include "platform/machine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/linux/unique_fd.h"
#include "platform/machine/private_files.h"

namespace layer {

Result<std::string> ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Status::FromErrno("cannot open " + file.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad())
        return Status::FromErrno("cannot read " + file.string());
    return buf.str();
}

Status WriteFileAtomically(const fs::path& target, std::string_view text, Durability durability) {
    // The temporary name carries the pid so that two writers never share one.
    fs::path temporary = target;
    temporary += ".new." + std::to_string(getpid());
    return WriteFileAtomically(target, text, durability, temporary);
}

Status WriteFileAtomically(const fs::path& target, std::string_view text, Durability durability,
                           const fs::path& temporary, mode_t mode) {
    const bool flush = durability == Durability::kFlushed;
    auto fail = [&](const std::string& what, const fs::path& file) {
        Status err = Status::FromErrno(what + " " + file.string());
        ::unlink(temporary.c_str());
        return err;
    };
    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
    if (!fd)
        return Status::FromErrno("cannot create " + temporary.string());
    // A file meant for others to read must not take the umask's narrower mode.
    if (mode != kPrivateFileMode && ::fchmod(fd.get(), mode) != 0)
        return fail("cannot set the mode of", temporary);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot write", temporary);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if ((flush && ::fsync(fd.get()) != 0) || ::close(fd.Release()) != 0)
        return fail("cannot flush", temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail("cannot replace", target);
    if (!flush)
        return Status::Ok();
    // The rename itself is durable only once the folder is flushed; a folder
    // that cannot be flushed leaves the new text in place all the same.
    UniqueFd dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return Status::Ok();
}

std::map<std::string, std::string> ParseRecordText(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            lines[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return lines;
}

}  // namespace layer
