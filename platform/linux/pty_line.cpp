// The controlling side of a pseudo-terminal port (see pty_line.h).
#include "platform/linux/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace layer {

namespace {

// Counts the lines this process has made, so two made in the same microsecond still get different
// names.
std::atomic<unsigned> socketCounter{0};

std::string SocketName() {
    // The name combines the process id, the counter and monotonic microseconds, because the
    // abstract namespace is shared by every process on the machine.
    return "kestrand-serial-" + std::to_string(getpid()) + "-" +
           std::to_string(socketCounter.fetch_add(1)) + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

}  // namespace

socklen_t AbstractAddress(const std::string& name, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The name is cut to one byte less than sun_path, leaving room for the leading zero byte that
    // marks an abstract name.
    size_t len = std::min(name.size(), sizeof addr->sun_path - 1);
    std::memcpy(addr->sun_path + 1, name.data(), len);  // sun_path[0] = 0: abstract
    // The length counts only the bytes used, because an abstract name is exactly those bytes. A
    // 30-byte name gives offsetof(sun_path) + 1 + 30.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

Status PtyLine::Open(UniqueFd* terminal, std::string* terminalPath) {
    // The pair needs grantpt and unlockpt before the terminal side can be opened. O_NOCTTY keeps
    // either side from becoming this process's controlling terminal, and non-blocking keeps Drain
    // and the 'w' writes from waiting.
    master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0)
        return Status::FromErrno("cannot make a pseudo-terminal pair");
    char name[128];
    // ptsname_r returns its error number instead of setting errno, so the error is passed in
    // explicitly.
    if (int err = ptsname_r(master_.get(), name, sizeof name); err != 0)
        return Status::FromErrno(err, "cannot name a pseudo-terminal");
    terminal->Reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!*terminal)
        return Status::FromErrno(std::string("cannot open ") + name);
    *terminalPath = name;
    return Status::Ok();
}

// The order is: listen, publish through notices_.serving, and only then watch. Connections that
// arrive before the watches exist wait in the backlog of 8. published_ is set only after the
// publish succeeds, so Stop calls gone only for a line that was announced.
Status PtyLine::Serve(const std::string& terminalPath, PtyLineNotices notices) {
    notices_ = std::move(notices);
    Result<ServiceLoop*> service = ServiceLoop::Get();
    if (!service)
        return service.status();
    // SOCK_SEQPACKET keeps packet boundaries, so each request and each reply is one recv or send.
    listen_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen_)
        return Status::FromErrno("cannot make the line's socket");
    service_ = *service;
    std::string name = SocketName();
    socketName_ = name;
    sockaddr_un addr;
    socklen_t len = AbstractAddress(name, &addr);
    if (bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listen_.get(), 8) != 0)
        return Status::FromErrno("cannot listen on the line's socket");
    if (Status published = notices_.serving(name, terminalPath); !published) {
        JournalServiceFailure("serial", published);
        return published;
    }
    published_ = true;
    // Runs on the service thread because the watch ids and clients_ are touched only there once
    // serving.
    service_->RunAndWait([this] {
        listenWatch_ = service_->Watch(listen_.get(), POLLIN, [this](short) {
            Accept();
            return true;
        });
        WatchMaster();
    });
    return Status::Ok();
}

// When Drain reports that nothing more can come, the watch ends and masterWatch_ is cleared, so
// neither a later 'u' nor Stop unwatches an id that is gone.
void PtyLine::WatchMaster() {
    masterWatch_ = service_->Watch(master_.get(), POLLIN, [this](short) {
        if (Drain())
            return true;
        masterWatch_ = 0;
        return false;
    });
}

int PtyLine::PlugDescriptor() {
    // The eventfd is made on first demand. Doing it under plugLock_ orders it against Plug's
    // signal.
    std::lock_guard<std::mutex> guard(plugLock_);
    if (!plugged_)
        plugged_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return plugged_.get();
}

bool PtyLine::TakePlugged(UniqueFd* terminal) {
    std::lock_guard<std::mutex> guard(plugLock_);
    if (plugged_) {
        uint64_t count;
        (void)!read(plugged_.get(), &count, sizeof count);
    }
    if (!pending_)
        return false;
    *terminal = std::move(pending_);
    return true;
}

// Runs on the service thread from an 'p' request. It answers "in" while a controlling side is
// still open.
std::string PtyLine::Plug() {
    if (master_)
        return "in";
    UniqueFd terminal;
    std::string terminalPath;
    if (!Open(&terminal, &terminalPath)) {
        // A failed Open can leave a half-made pair in master_. Clearing it lets the next 'p' try
        // again instead of answering "in".
        master_.Reset();
        return "failed";
    }
    // The new controlling side is drained from before the port can take its terminal side.
    WatchMaster();
    // The port's record names the new terminal; the socket stays.
    notices_.serving(socketName_, terminalPath)
        .Ignore();  // desk reaches the line through the socket, which is unchanged
    std::lock_guard<std::mutex> guard(plugLock_);
    // A terminal side that was plugged in earlier and never taken is closed here and replaced.
    pending_ = std::move(terminal);
    if (plugged_) {
        uint64_t one = 1;
        (void)!write(plugged_.get(), &one, sizeof one);
    }
    return "ok";
}

void PtyLine::Stop() {
    // gone is told first, so that what reads the record stops offering the line before its socket
    // closes.
    if (published_) {
        notices_.gone();
        published_ = false;
    }
    if (service_) {
        // On the service thread: no callback of this line runs meanwhile,
        // and none runs after.
        service_->RunAndWait([this] {
            for (uint64_t id : {listenWatch_, masterWatch_})
                if (id)
                    service_->Unwatch(id);
            for (auto& [id, client] : clients_)
                service_->Unwatch(id);
            clients_.clear();
            listenWatch_ = masterWatch_ = 0;
        });
        service_ = nullptr;
    }
    // Closed only after the watches are gone on the service thread, so no callback reads a closed
    // or reused descriptor.
    master_.Reset();
    listen_.Reset();
}

bool PtyLine::Drain() {
    char scratch[512];
    ssize_t n = read(master_.get(), scratch, sizeof scratch);
    // EAGAIN and EINTR keep the watch. End of file or another error ends it: once the terminal
    // side is closed, reading the controlling side fails, typically with EIO.
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

void PtyLine::Accept() {
    // A failed accept, for example one already taken, just returns; the listening watch stays.
    UniqueFd client(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client)
        return;
    // The abstract namespace is open to every local user: serve only ours.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != geteuid())
        return;
    // Past 16 connections, and for a peer of another user, the client's UniqueFd closes the
    // connection when it goes out of scope here.
    if (clients_.size() >= 16)
        return;
    int fd = client.get();
    // The callback holds the descriptor by value. clients_ is keyed by watch id, so removal finds
    // the entry by descriptor.
    uint64_t id = service_->Watch(fd, POLLIN, [this, fd](short) {
        if (Answer(fd))
            return true;
        // The client has gone: its watch ends here, its descriptor after.
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->second.get() == fd) {
                clients_.erase(it);  // closed before the watch ends: no turn polls between
                break;
            }
        }
        return false;
    });
    clients_.emplace(id, std::move(client));
}

bool PtyLine::Answer(int client) {
    char request[4096];
    // One recv takes one whole packet. For a sequenced-packet socket, bytes beyond 4096 are
    // dropped.
    ssize_t n = recv(client, request, sizeof request, 0);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    std::string reply;
    switch (request[0]) {
        case 'w': {
            // n is at least 1 here. count leaves out the command byte, so a bare "w" writes
            // nothing and answers "ok".
            size_t count = static_cast<size_t>(n) - 1;
            if (!master_) {
                reply = "gone";
                break;
            }
            ssize_t w = count ? write(master_.get(), request + 1, count) : 0;
            // A short write or EAGAIN on the non-blocking controlling side answers "full": 60 of
            // 100 bytes written is "full". EIO means the terminal side has gone.
            reply = w == static_cast<ssize_t>(count) ? "ok"
                    : w < 0 && errno == EIO          ? "gone"
                                                     : "full";
            break;
        }
        case 'b':
            reply = std::to_string(baud.load());
            break;
        case 'u':
            // Closing the controlling side makes the port's reads see end of line. The watch ends
            // first, so it never polls a closed descriptor.
            if (masterWatch_)
                service_->Unwatch(masterWatch_);
            masterWatch_ = 0;
            master_.Reset();
            reply = "ok";
            break;
        case 'p':
            reply = Plug();
            break;
        default:
            reply = "?";
    }
    // MSG_NOSIGNAL keeps a departed client from raising SIGPIPE. A client that has gone is noticed
    // at its next recv, which returns 0.
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    return true;
}

}  // namespace layer
