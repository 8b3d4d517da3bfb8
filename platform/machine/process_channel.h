// A process's door for requests from other processes of the machine: a
// datagram socket in Linux's abstract namespace, named after the process's
// pid and start time (so a reused pid never receives a request meant for a
// process that has gone), served on the layer's service loop
// (linux/service_loop.h), so a program busy on its own threads still answers.
//
// Abstract socket names have no file permissions and are listed in
// /proc/net/unix, so every local user can reach the socket: each datagram
// carries its sender's credentials (SO_PASSCRED), and only requests of this
// process's own user or of root are obeyed. A refused request changes
// nothing and is journaled once per sending user (kind `channel`:
// `refused`, `uid N`, `pid N`).
//
// This is how `desk` (or another program) acts on a window or a message box
// of a running program: posting WM_CLOSE, answering a box. A request is one
// datagram of tab-separated fields (escaped as the journal escapes them),
// the first naming the handler. The window and message-box units register
// their handlers; the socket opens at the first registration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace layer {

using ChannelHandler = std::function<void(const std::vector<std::string>& fields)>;

// Registers the handler for requests whose first field is `verb` (it gets the
// fields after the verb) and opens this process's socket if needed. Handlers
// run on the service loop's thread and must not block. Fails when the socket
// cannot be opened.
Status ServeRequests(const std::string& verb, ChannelHandler handler);

// Sends one request to the process `pid` started at `startTime` (as run-state
// records name their owners). Fails when it has no channel.
Status SendRequest(int pid, uint64_t startTime, const std::vector<std::string>& fields);

}  // namespace layer
