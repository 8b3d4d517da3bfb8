// Whole files: written atomically (a new file renamed over the old one), read
// in one piece, and the key=value lines of record files.
#include "platform/machine/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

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
    const bool flush = durability == Durability::kFlushed;
    // The temporary name carries the pid so that two writers never share one.
    fs::path tmp = target;
    tmp += ".new." + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::FromErrno("cannot create " + tmp.string());
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Status err = Status::FromErrno("cannot write " + tmp.string());
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if ((flush && ::fsync(fd) != 0) || ::close(fd) != 0) {
        Status err = Status::FromErrno("cannot flush " + tmp.string());
        ::unlink(tmp.c_str());
        return err;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        Status err = Status::FromErrno("cannot replace " + target.string());
        ::unlink(tmp.c_str());
        return err;
    }
    if (!flush)
        return Status::Ok();
    // Make the rename itself durable.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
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
