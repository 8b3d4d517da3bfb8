// The per-process request socket (see process_channel.h).
#include "platform/machine/process_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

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
        static Channel* channel = new Channel;  // its thread outlives static destructors
        return *channel;
    }

    std::optional<std::string> Serve(const std::string& verb, ChannelHandler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        handlers_[verb] = std::move(handler);
        if (fd_ >= 0)
            return std::nullopt;
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::string("cannot open the process channel: ") + std::strerror(errno);
        sockaddr_un address;
        socklen_t length = ChannelAddress(getpid(), ProcessStartTime(getpid()), &address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            int error = errno;
            ::close(fd);
            return std::string("cannot open the process channel: ") + std::strerror(error);
        }
        fd_ = fd;
        std::thread([this, fd] { Receive(fd); }).detach();
        return std::nullopt;
    }

  private:
    void Receive(int fd) {
        std::string buffer(65536, '\0');
        while (true) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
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

    std::mutex lock_;
    std::map<std::string, ChannelHandler> handlers_;
    int fd_ = -1;
};

}  // namespace

std::optional<std::string> ServeChannel(const std::string& verb, ChannelHandler handler) {
    return Channel::Instance().Serve(verb, std::move(handler));
}

std::optional<std::string> SendToProcess(int pid, uint64_t startTime,
                                         const std::vector<std::string>& fields) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("cannot open a socket: ") + std::strerror(errno);
    sockaddr_un address;
    socklen_t length = ChannelAddress(pid, startTime, &address);
    std::string text = Encode(fields);
    ssize_t sent =
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
    int error = errno;
    ::close(fd);
    if (sent < 0)
        return "process " + std::to_string(pid) + " does not take requests (" +
               std::strerror(error) + ")";
    return std::nullopt;
}

}  // namespace layer
