// Run-state publishing and posting across processes for windows: what the
// window manager of the platform shows other processes of a window (finding
// it, its owner, posting to it). Here a top-level window's record in the
// machine's run state (window_record.h) says it, and a message posted to a
// window of another process goes through that process's channel
// (process_channel.h), served by PostMessage on the owner's side.
//
// Tested through win_window_test.cpp and unpublished_test.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/calls/user/window_table.h"
#include "platform/machine/window_record.h"

namespace layer::window_table {

// The run-state record of a live top-level window of another process of this
// machine, for a handle that is not one of ours.
std::optional<WindowRecord> RemoteWindow(HWND hwnd);
// Whether the machine the window was published in is still this process's.
bool InItsMachine(const Window& window);
// Writes the window's record; a failure is journaled by the store.
Status Publish(const std::shared_ptr<Window>& window);
// Removes its record and its picture, and journals its end.
void Unpublish(const std::shared_ptr<Window>& window);
// The oldest top-level window of another process that fits; either name may
// be null (any).
HWND FindRemoteWindow(LPCSTR className, LPCSTR windowName);
// Serves a post from another process (kPostVerb): our own windows only.
void ServePostRequest(const std::vector<std::string>& fields);

}  // namespace layer::window_table
