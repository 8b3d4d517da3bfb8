// The layer's end of a pseudo-terminal port: the controlling side of the
// pair whose terminal side a program holds as its COM port, and the abstract
// Unix socket on which the remote's end (pty_remote.h, used by `desk remote`)
// reaches it. Both are watches on the layer's service loop.
//
// While the port is open, the serial calls publish the socket and terminal
// in the port's run-state record (machine/serial_port_record.h). Each request is one
// packet, answered by one packet:
//
//   w BYTES   writes BYTES into the line  -> "ok", "full" or "gone"
//   b         the line's baud              -> decimal text
//   u         unplugs: the controlling side is closed, so the port reads end
//             of line, like a pulled-out adapter                -> "ok"
//   p         plugs it in again: a new pair, whose terminal side the port
//             takes in place of the old one (TakePlugged)       -> "ok", or
//             "in" when it was not unplugged
//
// Only connections of this process's own user are served (SO_PEERCRED):
// abstract names are open to every local user. What the program writes to
// the port is read and dropped, as a line with nothing at its far end would.
//
// Tested through win_comm_test.cpp and serial_link_test.cpp.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/status.h"
#include "platform/linux/service_loop.h"
#include "platform/linux/unique_fd.h"

namespace layer {

// The address of an abstract socket name (no file, no folder).
socklen_t AbstractAddress(const std::string& name, sockaddr_un* addr);

// What a line tells others about itself: while served, its socket and its
// terminal (again after each plug-in); and that it has gone.
struct PtyLineNotices {
    std::function<Status(const std::string& socket, const std::string& terminal)> serving;
    std::function<void()> gone;
};

// Holds the controlling side of a pty port and serves remote connections.
class PtyLine {
  public:
    PtyLine() = default;
    ~PtyLine() { Stop(); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Makes the pair and opens its terminal side into *terminal.
    Status Open(UniqueFd* terminal, std::string* terminalPath);

    // Listens, tells of itself through `notices` and starts serving on the
    // service loop.
    Status Serve(const std::string& terminalPath, PtyLineNotices notices);

    void Stop();

    // Polls readable while a plugged-in line waits to be taken; -1 when it
    // cannot be made.
    int PlugDescriptor();
    // The terminal side of the line plugged in since the last call, if any.
    bool TakePlugged(UniqueFd* terminal);

    std::atomic<uint32_t> baud{38400};

  private:
    // Reads and drops what the program wrote; false once nothing more can
    // come (the line is unplugged or broken).
    bool Drain();

    void Accept();
    // On the service thread: a new pair after an unplug; its terminal side
    // waits for the port in pending_.
    std::string Plug();
    void WatchMaster();

    // Answers one request; false when the client has gone.
    bool Answer(int client);

    PtyLineNotices notices_;
    std::string socketName_;
    UniqueFd master_;
    UniqueFd listen_;
    bool published_ = false;
    // Touched on the service thread only, once serving.
    ServiceLoop* service_ = nullptr;
    uint64_t listenWatch_ = 0;
    uint64_t masterWatch_ = 0;
    std::map<uint64_t, UniqueFd> clients_;

    std::mutex plugLock_;  // guards pending_ and plugged_
    UniqueFd pending_;
    UniqueFd plugged_;  // an eventfd, signalled when pending_ is filled
};

}  // namespace layer
