// Keys through the desktop's RemoteDesktop portal (key_sink=portal): the way
// a Wayland desktop lets a program without special rights type into the
// window with the focus, once the person has allowed it.
//
// The portal (org.freedesktop.portal.Desktop on the session bus) is asked for
// a session with the keyboard: CreateSession, SelectDevices, Start. Each call
// answers with a Request object whose Response signal brings the result; a
// Response code 1 (the person said no) or 2 (the desktop ended it) is a
// refusal. The desktop asks the person at Start; where the portal can keep
// that permission (version 2 and later) the session asks for it to persist,
// and the restore token the portal hands back is kept in the machine folder
// (`portal-token`, owner-only) and passed at the next session, so that the
// person is asked once.
//
// The session is started at the first key, not at the program's start: the
// question then comes when the person uses the remote, which explains it, and
// a program whose remote is never pressed never asks. Keys pressed while the
// session starts wait for it; those that waited longer than two seconds (the
// person was answering the question) are dropped, since the page they were
// meant for has moved on. The session is kept for the program's life; when
// the desktop closes it (the Session's Closed signal), the next key starts a
// new one.
//
// A refusal, or a portal that is missing or fails, is said once (standard
// error and journal) and every later key goes where the caller says instead
// (the journal). Journal lines, kind `portal`:
//
//   portal  started      SESSION
//   portal  closed       SESSION
//   portal  refused      STEP  WHY
//   portal  unavailable  WHY
//
// Everything runs on the layer's bus thread; Send may be called from any
// thread and never waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace layer {

// The version of the session bus's RemoteDesktop portal; 0 when there is no
// session bus, no portal or no RemoteDesktop interface (asked on a
// connection of its own, waiting at most `timeoutMs`).
unsigned RemoteDesktopPortalVersion(int timeoutMs);

// The file in a machine folder that keeps the portal's restore token.
std::filesystem::path PortalTokenFile(const std::filesystem::path& machineFolder);

// Sends the key with the X key symbol `keySym`, pressed or released, through
// the portal session of the machine whose folder is `machineFolder` (a
// process that moves to another machine starts afresh there). When the key
// cannot go through the portal, `instead` runs, on the bus thread or the
// caller's.
void SendThroughPortal(const std::filesystem::path& machineFolder, uint32_t keySym, bool press,
                       std::function<void()> instead);

}  // namespace layer
