// Close signals (see close_signals.h). The handler only writes the signal's
// number to a pipe (async-signal-safe); the layer's service loop reads it
// and calls the installer's close function.
#include "platform/linux/close_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/base/lasting.h"
#include "platform/linux/service_loop.h"

namespace layer {

namespace {

int signalPipe[2] = {-1, -1};
// Set once, before the handlers are installed; never destroyed, since the
// service loop may take a signal while the process exits.
CloseAll& Closer() {
    static Lasting<CloseAll> closer;
    return *closer;
}

void OnSignal(int number) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a close request: dropping this one is fine.
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// On the service loop: every close signal waiting in the pipe.
bool OnCloseSignals() {
    while (true) {
        unsigned char byte = 0;
        ssize_t n = ::read(signalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;  // drained (EAGAIN); the write end never closes
        if (!Closer()()) {
            // Nothing left to close: the signal does what it would have done.
            ::signal(byte, SIG_DFL);
            ::raise(byte);
        }
    }
}

Status Install() {
    Result<ServiceLoop*> service = ServiceLoop::Get();
    if (!service)
        return service.status().WithContext("cannot watch for close signals");
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Status::FromErrno("cannot watch for close signals");
    (*service)->Watch(signalPipe[0], POLLIN, [](short) { return OnCloseSignals(); });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT})
        ::sigaction(number, &action, nullptr);
    return Status::Ok();
}

}  // namespace

Status InstallCloseSignals(CloseAll closeAll) {
    static std::once_flag once;
    static Lasting<Status> result;
    std::call_once(once, [&] {
        Closer() = std::move(closeAll);
        *result = Install();
    });
    return *result;
}

}  // namespace layer
