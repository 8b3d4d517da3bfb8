// The remote's end of a pseudo-terminal port (see pty_remote.h).
#include "platform/machine/pty_remote.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/pty_line.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/serial_device.h"
#include "platform/machine/serial_port_record.h"

namespace layer {

namespace fs = std::filesystem;

// Closes the connection only if Connect made one.
SerialRemote::~SerialRemote() {
    if (fd_ >= 0)
        close(fd_);
}

// Tries each record whose canonical COM name matches and that has a socket. If a connect fails, it
// moves on to the next record. kFailed is returned only when no socket can be created, and kNoPort
// when no record connects.
SerialRemote::Status SerialRemote::Connect(const fs::path& machineFolder,
                                           std::string_view comName) {
    std::string wanted = CanonicalComName(comName);
    for (const SerialPortRecord& port : ListSerialPortRecords(machineFolder)) {
        if (port.comName != wanted || port.socket.empty())
            continue;
        UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd)
            return Status::kFailed;
        sockaddr_un addr;
        socklen_t len = AbstractAddress(port.socket, &addr);
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0)
            continue;  // closed between the record and now
        // A port that stops answering counts as closed rather than hanging us.
        timeval limit{10, 0};
        // After 10 seconds without a reply, recv fails and Request reports kNoPort.
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (fd_ >= 0)
            close(fd_);
        // The descriptor is released from UniqueFd so it outlives this scope. The object now owns
        // it, and any earlier connection was closed just above.
        fd_ = fd.Release();
        return Status::kOk;
    }
    return Status::kNoPort;
}

// Each request is one packet out and one reply in; SOCK_SEQPACKET keeps the packet boundaries.
// Replies are short words or a number and are read into 64 bytes.
SerialRemote::Status SerialRemote::Request(std::string_view request, std::string* reply) {
    if (fd_ < 0)
        return Status::kNoPort;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. An error or a short send
    // counts as kNoPort.
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return Status::kNoPort;
    char buf[64];
    ssize_t n;
    do {
        n = recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return Status::kNoPort;
    reply->assign(buf, static_cast<size_t>(n));
    return Status::kOk;
}

SerialRemote::Status SerialRemote::Send(std::string_view bytes) {
    std::string reply;
    std::string request = "w";
    request.append(bytes);
    Status s = Request(request, &reply);
    if (s != Status::kOk)
        return s;
    // "ok" maps to kOk and "gone" to kUnplugged. Any other reply is taken as kFull.
    return reply == "ok" ? Status::kOk : reply == "gone" ? Status::kUnplugged : Status::kFull;
}

SerialRemote::Status SerialRemote::Unplug() {
    std::string reply;
    // Only the transport status matters here; the reply's content is not examined.
    return Request("u", &reply);
}

SerialRemote::Status SerialRemote::Plug(bool* wasIn) {
    std::string reply;
    Status s = Request("p", &reply);
    // wasIn is set even on failure, and is true only when the request succeeded and the reply was
    // "in".
    if (wasIn)
        *wasIn = s == Status::kOk && reply == "in";
    if (s != Status::kOk)
        return s;
    return reply == "ok" || reply == "in" ? Status::kOk : Status::kFailed;
}

DWORD SerialRemote::Baud() {
    std::string reply;
    if (Request("b", &reply) != Status::kOk)
        return 0;
    // strtoul reads the decimal reply. A non-numeric reply gives 0, the same value as a failed
    // request.
    return static_cast<DWORD>(std::strtoul(reply.c_str(), nullptr, 10));
}

}  // namespace layer
