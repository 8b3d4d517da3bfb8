// Key injection: keybd_event.
//
// Where a key goes is the machine's `key_sink` setting:
//
//   journal (default)  one journal line per event, kind `key`, fields
//                      VK SCAN FLAGS EXTRA, each in hex with a 0x prefix
//                      (VK and SCAN two digits): a Page Down press is
//                        key  0x22  0x00  0x0  0x0
//                        key  0x22  0x00  0x2  0x0
//   uinput             real key presses through the kernel's uinput device
//                      (/dev/uinput, or the path in KESTRAND_UINPUT_DEVICE),
//                      so every program of the desktop sees them.
//   xtest              Page Up and Page Down typed on the machine's X
//                      display through XTest, to the client with the focus;
//                      no special rights. Without the display the first key
//                      says so once (journal `xtest  unavailable`).
//   portal             Page Up and Page Down through the desktop's
//                      RemoteDesktop portal (linux/portal_keys.h): no special
//                      rights, the desktop asks the person once. A refusal or
//                      a missing portal is said once and the keys go to the
//                      journal as above; other keys always do.
//   auto               uinput when its device is writable, else, under a
//                      Wayland session, portal when the session bus has the
//                      RemoteDesktop portal, else xtest when the machine's
//                      display is x11 and opens (not under Wayland, where
//                      XTest reaches X clients only), else journal; decided
//                      at the first key and said once (journal
//                      `keys  sink  NAME  WHY`, and standard error).
//
// The uinput device is created at the first key a machine sends and
// registers only the keys this sink can send: VK_PRIOR as KEY_PAGEUP and
// VK_NEXT as KEY_PAGEDOWN. A key down is EV_KEY 1 and a key up EV_KEY 0, each
// followed by SYN_REPORT. Another virtual key is not sent; the first of each
// is noted in the journal (`uinput  ignored  0xNN`). The device is destroyed
// at exit. Its journal lines, kind `uinput`:
//
//   uinput  created      DEVICE
//   uinput  unavailable  DEVICE  REASON  HOW-TO-FIX
//   uinput  ignored      VK
//
// When the device cannot be opened or set up (the module is not loaded, no
// write access, not a uinput device) the reason and its remedies are said
// once, at that first key, on standard error and in the journal; the program
// keeps running and every later key is dropped without a word. The same
// happens if a write to a created device fails.
//
// keybd_event may be called from any thread.
//
// Usage, one Page Up press:
//
//   keybd_event(VK_PRIOR, 0, 0, 0);
//   keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP, 0);
#pragma once

#include "platform/calls/win_base.h"

#define VK_PRIOR 0x21
#define VK_NEXT 0x22

#define KEYEVENTF_EXTENDEDKEY 0x0001
#define KEYEVENTF_KEYUP 0x0002

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo);

#include <string>

namespace layer {

// What key_sink=auto takes, and why (said once when it takes it).
struct KeySinkChoice {
    std::string sink;  // uinput, portal, xtest or journal
    std::string why;
};
KeySinkChoice ChooseKeySink(bool uinputWritable, bool displayWorks, bool wayland,
                            bool portalOffered);

// The uinput device keys go through: /dev/uinput, or KESTRAND_UINPUT_DEVICE.
std::string UinputDevicePath();

}  // namespace layer
