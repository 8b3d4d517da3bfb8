// A serial port's device going and coming back. A device that vanishes (an
// adapter pulled out, `desk remote unplug`) is journaled `serial lost` once;
// a wait then sleeps until the same device is back (inotify on its folders
// up to /dev, or `desk remote plug`), opens it again under the same handle
// and descriptor number with the line settings and lock it had, and
// journals `serial back`.
//
// A device that flaps (lost again within a second of coming back: a loose
// plug, a dying adapter that opens and hangs up at once) is not opened again
// until that second is over, so it cannot make the port spin, and its losses
// are not journaled one by one: the next `serial back` (or, when it stays
// away, `serial lost`) carries a fifth field, how many losses and returns
// went unjournaled since the line before. Tested in
// comm_hot_plug_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/base/status.h"
#include "platform/calls/kernel/comm_waits.h"
#include "platform/linux/unique_fd.h"

namespace layer {

class CommDevice;
class CommLineSettings;

class CommHotPlug {
  public:
    // The port's device, and the line settings it is opened again with.
    CommHotPlug(CommDevice* device, CommLineSettings* line) : device_(device), line_(line) {}

    bool IsLost();
    // The device has vanished: said once, until it is back; a flap's loss is
    // folded into the next line instead.
    void MarkLost();

    // Sleeps until the device is back and open again (success), the port is
    // woken (`woken` true, success) or closed (ERROR_OPERATION_ABORTED). Never spins: it wakes for
    // changes only. A flapping device waits out its second first, its returns counted as folded;
    // when it is not back then, its loss is journaled after all.
    Status AwaitReturn(CommWaits::Call& call, const CommWoken& woken);

  private:
    // A `serial` line about the device, with the changes folded since the
    // line before when there were any.
    void JournalChange(const char* what);
    // While the device flaps: how long until it may be opened again (0: now).
    int HoldMs();
    // What polls readable when the device may be back; -1 when there is none.
    int ReturnDescriptor();
    // Empties what woke the wait; returns how many returns of the device it
    // told of.
    int DrainReturnDescriptor(int fd);
    // Opens the device again and says it is back.
    bool Reopen();

    CommDevice* device_;
    CommLineSettings* line_;
    std::mutex mu_;
    bool lost_ = false;  // the device has vanished
    // Flaps: when the device last came back, whether it is lost again within
    // a second of that, and the changes not journaled.
    uint64_t backAtMicros_ = 0;
    bool flapping_ = false;
    int folded_ = 0;
    UniqueFd watch_;  // inotify while a host terminal is gone
};

}  // namespace layer
