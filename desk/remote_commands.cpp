// desk remote: a person's (or a test's) thumb on the remote control, through
// the pseudo-terminal behind the machine's COM1.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desk/commands.h"
#include "platform/machine/machine.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"

namespace desk {

namespace {

namespace fs = std::filesystem;
using Status = layer::SerialRemote::Status;

// Each line is one accepted form, shown by Usage("remote") whenever the words do not fit one of
// them.
const char kRemoteUsage[] =
    "  desk remote up|down\n"
    "  desk remote bytes HEX... [--gap MS]\n"
    "  desk remote unplug\n"
    "  desk remote plug\n";

// Takes one or two hex digits with an optional 0x or 0X prefix; "0x7f" is stripped to "7f" and
// stored as 127. A bare "0x" is too short to strip, so strtoul stops at the 'x' and it fails;
// three digits fail the length check.
bool ParseHexByte(std::string text, char* byte) {
    if (text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0))
        text = text.substr(2);
    if (text.empty() || text.size() > 2)
        return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // Any character strtoul did not consume rejects the word, e.g. the "g" in "1g".
    if (*end != '\0')
        return false;
    *byte = static_cast<char>(value);
    return true;
}

// Only digits are allowed, at most six, so the longest gap is 999999 ms; the cap also keeps strtol
// far from overflow, and no sign or blank gets through.
bool ParseGap(const std::string& text, long* ms) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 6)
        return false;
    *ms = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Carries whole seconds out of tv_nsec so the timespec stays in the range clock_nanosleep takes.
// The loop copes with large additions: a 2500 ms gap adds 2500000000 ns and carries two seconds.
void AddNanos(timespec* t, long nanos) {
    t->tv_nsec += nanos;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

// Reports the loss on stderr but returns kOk, so lost bytes never make the command fail; "1 byte"
// versus "3 bytes" follows the count.
int Dropped(const char* why, size_t count) {
    std::fprintf(stderr, "desk: %s; %zu byte%s dropped\n", why, count, count == 1 ? "" : "s");
    return kOk;
}

// Sends each byte once the line would have clocked it in (10 bits at the
// port's baud), `gapMs` of silence between bytes.
int SendBytes(layer::SerialRemote& remote, const std::string& bytes, long gapMs) {
    DWORD baud = remote.Baud();
    // A zero baud falls back to 38400, giving 10 * 1000000000 / 38400 = 260416 ns per byte.
    const long charNanos = 10L * 1000000000L / static_cast<long>(baud ? baud : 38400);
    timespec at;
    // Deadlines are absolute and build on this one start time, so time spent inside Send does not
    // push later bytes back.
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (size_t i = 0; i < bytes.size(); ++i) {
        AddNanos(&at, charNanos);
        if (i > 0)
            AddNanos(&at, gapMs * 1000000L);
        // An interrupted sleep is retried toward the same absolute deadline instead of starting a
        // fresh relative wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        // One byte per Send keeps the per-byte timing.
        switch (remote.Send(bytes.substr(i, 1))) {
            case Status::kOk:
                break;
            // A full queue loses only this byte; the bytes after it are still sent.
            case Status::kFull:
                Dropped("COM1's receive queue is full", 1);
                break;
            // Stops and counts this byte and every later one; failing at index 2 of 5 bytes
            // reports 3 dropped, and the exit is still kOk.
            case Status::kUnplugged:
                return Dropped("COM1's device is unplugged", bytes.size() - i);
            case Status::kNoPort:
                return Dropped("COM1 was closed", bytes.size() - i);
            // Only an unreachable port makes the command fail.
            case Status::kFailed:
                return Fail(kMissing, "cannot reach COM1");
        }
    }
    return kOk;
}

int Remote(const Args& args) {
    if (args.empty())
        return Usage("remote");
    std::string bytes;
    long gapMs = 0;
    bool unplug = false;
    bool plug = false;
    // "up" and "down" take no further words; an extra word falls through to the final usage error.
    if (args[0] == "up" && args.size() == 1) {
        bytes = "\x33";
    } else if (args[0] == "down" && args.size() == 1) {
        bytes = "\xCC";
    } else if (args[0] == "unplug" && args.size() == 1) {
        unplug = true;
    } else if (args[0] == "plug" && args.size() == 1) {
        plug = true;
    } else if (args[0] == "bytes") {
        // --gap may stand anywhere among the bytes, and a later one overrides an earlier. Its
        // value is consumed by the extra ++i.
        for (size_t i = 1; i < args.size(); ++i) {
            char byte;
            if (args[i] == "--gap") {
                if (i + 1 >= args.size() || !ParseGap(args[i + 1], &gapMs))
                    return Usage("remote");
                ++i;
            } else if (ParseHexByte(args[i], &byte)) {
                bytes += byte;
            } else {
                return Usage("remote");
            }
        }
        // "bytes" with only a --gap, or with nothing after it, is a usage error.
        if (bytes.empty())
            return Usage("remote");
    } else {
        return Usage("remote");
    }

    fs::path folder = layer::DefaultMachineFolder();
    // The checks run in this order: no machine, COM1 not mapped, COM1 not connected, then COM1
    // mapped to something other than the pty device.
    if (!fs::exists(layer::Machine::At(folder).SettingsFile()))
        return Fail(kMissing, "no machine in " + folder.string());
    layer::Result<std::string> mapped = layer::SerialDeviceOf(folder, "COM1");
    if (!mapped)
        return Fail(kMissing, mapped.status().text());
    const std::string& device = *mapped;
    if (device.empty())
        return Fail(kMissing,
                    "COM1 of this machine is not connected (desk machine create --serial pty)");
    if (device != layer::kPtyDevice)
        return Fail(kMissing, "COM1 of this machine is " + device +
                                  ", not a pseudo-terminal: desk remote drives only pty ports");

    layer::SerialRemote remote;
    Status s = remote.Connect(folder, "COM1");
    // Only kFailed ends the command here; kNoPort and the other statuses are handled by each
    // branch below.
    if (s == Status::kFailed)
        return Fail(kMissing, "cannot reach COM1");
    if (unplug) {
        // Unplug runs only after a good connect. Any non-kOk result, from Connect or from Unplug,
        // prints the note and still exits kOk.
        if (s == Status::kOk)
            s = remote.Unplug();
        if (s != Status::kOk)
            std::fprintf(stderr, "desk: no program has COM1 open; nothing to unplug\n");
        return kOk;
    }
    if (plug) {
        bool wasIn = false;
        // wasIn tells whether the device was already in. kNoPort is only a note, while any other
        // failure is an error.
        if (s == Status::kOk)
            s = remote.Plug(&wasIn);
        if (s == Status::kNoPort)
            std::fprintf(stderr, "desk: no program has COM1 open; nothing to plug in\n");
        else if (s != Status::kOk)
            return Fail(kMissing, "COM1's device could not be plugged in again");
        else if (wasIn)
            std::fprintf(stderr, "desk: COM1's device is plugged in already\n");
        return kOk;
    }
    // With no program holding the port, every byte is reported dropped and the command still
    // succeeds.
    if (s != Status::kOk)
        return Dropped("no program has COM1 open", bytes.size());
    return SendBytes(remote, bytes, gapMs);
}

// A static object that pairs the name "remote" with its usage text and handler.
Registration remoteCommand({"remote", kRemoteUsage, Remote});

}  // namespace

}  // namespace desk
