// The per-process request socket (see process_channel.h).
#include "platform/machine/process_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/lasting.h"
#include "platform/linux/service_loop.h"
#include "platform/machine/machine.h"
#include "platform/machine/run_state.h"

namespace layer {

namespace {

// Abstract names start with a NUL byte and need no folder: a deep machine
// folder can never overflow sun_path.
socklen_t ChannelAddress(int pid, uint64_t startTime, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::string name = "kestrand." + std::to_string(pid) + "." + std::to_string(startTime);
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

std::string Encode(const std::vector<std::string>& fields) {
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            text += '\t';
        text += EscapeField(fields[i]);
    }
    return text;
}

std::vector<std::string> Decode(std::string_view text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = text.find('\t', start);
        fields.push_back(UnescapeField(text.substr(start, tab == text.npos ? tab : tab - start)));
        if (tab == text.npos)
            return fields;
        start = tab + 1;
    }
}

class Channel {
  public:
    static Channel& Instance() {
        static layer::Lasting<Channel> channel;
        return *channel;
    }

    Status Serve(const std::string& verb, ChannelHandler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        handlers_[verb] = std::move(handler);
        if (fd_ >= 0)
            return Status::Ok();
        const char* what = "cannot open the process channel";
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Status::FromErrno(what);
        // The kernel then attaches each sender's credentials to its datagram.
        int on = 1;
        sockaddr_un address;
        socklen_t length = ChannelAddress(getpid(), ProcessStartTime(getpid()), &address);
        if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            Status failed = Status::FromErrno(what);
            ::close(fd);
            return failed;
        }
        Result<ServiceLoop*> service = ServiceLoop::Get();
        if (!service) {
            ::close(fd);
            return service.status().WithContext(what);
        }
        fd_ = fd;
        (*service)->Watch(fd, POLLIN, [this, fd](short) {
            ReceiveWaiting(fd);
            return true;  // the channel lives as long as the process
        });
        return Status::Ok();
    }

  private:
    // Serves the datagrams waiting now; a few at a time, so that a flood of
    // them cannot starve the service loop's other watches.
    void ReceiveWaiting(int fd) {
        std::string buffer(65536, '\0');
        for (int i = 0; i < 32; ++i) {
            ucred sender{};
            ssize_t n = ReceiveWithSender(fd, &buffer, &sender);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    JournalServiceFailure("channel", Status::FromErrno("cannot receive a request"));
                return;
            }
            if (!MayRequest(sender))
                continue;
            std::vector<std::string> fields = Decode(std::string_view(buffer.data(), n));
            ChannelHandler handler;
            {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = handlers_.find(fields[0]);
                if (it == handlers_.end())
                    continue;  // a request for a part this process never used
                handler = it->second;
            }
            fields.erase(fields.begin());
            handler(fields);
        }
    }

    // One datagram and the credentials the kernel attached to it; a datagram
    // without them counts as from nobody.
    static ssize_t ReceiveWithSender(int fd, std::string* buffer, ucred* sender) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec part{buffer->data(), buffer->size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0)
            return n;
        sender->pid = 0;
        sender->uid = static_cast<uid_t>(-1);
        sender->gid = static_cast<gid_t>(-1);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
                std::memcpy(sender, CMSG_DATA(c), sizeof(ucred));
        }
        return n;
    }

    // Abstract names are open to every local user: only this process's own
    // user and root may ask anything of it. A refusal is journaled once per
    // sending user, so that a flood of requests cannot flood the journal.
    bool MayRequest(const ucred& sender) {
        if (sender.uid == ::geteuid() || sender.uid == 0)
            return true;
        bool first;
        {
            std::lock_guard<std::mutex> guard(lock_);
            first = refused_.insert(sender.uid).second;
        }
        if (first)
            Journal("channel", {"refused", "uid " + std::to_string(sender.uid),
                                "pid " + std::to_string(sender.pid)});
        return false;
    }

    std::mutex lock_;
    std::set<uid_t> refused_;
    std::map<std::string, ChannelHandler> handlers_;
    int fd_ = -1;
};

}  // namespace

Status ServeRequests(const std::string& verb, ChannelHandler handler) {
    return Channel::Instance().Serve(verb, std::move(handler));
}

Status SendRequest(int pid, uint64_t startTime, const std::vector<std::string>& fields) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Status::FromErrno("cannot open a socket");
    sockaddr_un address;
    socklen_t length = ChannelAddress(pid, startTime, &address);
    std::string text = Encode(fields);
    ssize_t sent =
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
    int error = errno;
    ::close(fd);
    if (sent < 0)
        return Status::FromErrno(error,
                                 "process " + std::to_string(pid) + " does not take requests");
    return Status::Ok();
}

}  // namespace layer
