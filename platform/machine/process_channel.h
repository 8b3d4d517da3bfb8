// A process's door for requests from other processes of the machine: a
// datagram socket in Linux's abstract namespace, named after the process's
// pid and start time (so a reused pid never receives a request meant for a
// process that has gone), served by one background thread.
//
// This is how `desk` (or another program) acts on a window or a message box
// of a running program: posting WM_CLOSE, answering a box. A request is one
// datagram of tab-separated fields (escaped as the journal escapes them),
// the first naming the handler. The window and message-box units register
// their handlers; the socket opens at the first registration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace layer {

using ChannelHandler = std::function<void(const std::vector<std::string>& fields)>;

// Registers the handler for requests whose first field is `verb` (it gets the
// fields after the verb) and opens this process's socket if needed. Handlers
// run on the channel's thread. Returns an error text when the socket cannot
// be opened.
std::optional<std::string> ServeChannel(const std::string& verb, ChannelHandler handler);

// Sends one request to the process `pid` started at `startTime` (as run-state
// records name their owners). An error text when it has no channel.
std::optional<std::string> SendToProcess(int pid, uint64_t startTime,
                                         const std::vector<std::string>& fields);

}  // namespace layer
