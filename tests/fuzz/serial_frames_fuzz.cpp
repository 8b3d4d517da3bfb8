// The receiver's byte stream as the controller's reader gathers it into
// frames: bytes arriving in chunks split and spaced as the input says, on a
// clock of the target's own (no real waiting). Each frame must be the next
// bytes of the stream, at most three, none arrived after its burst window;
// the bytes that came within the window are not left out; and the frame's
// key is a page key or none.
//
// Input: the clock's start (4 bytes, little-endian), the clock's step per
// look (1 + byte % 8), a byte of read failures (bit 7 set: the reads whose
// bits 0-6 are set fail), then chunks: a gap in milliseconds since the last
// one (byte % 61), a count (1 + byte % 6) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "controller/serial_link.h"
#include "tests/fuzz/fuzz_machine.h"

using fuzz_support::Expect;

namespace {

struct Arrival {
    DWORD at;  // milliseconds on the port's clock
    BYTE byte;
    size_t position;  // in the whole stream
};

// The port as GatherFrame sees it: bytes become readable once the clock has
// reached their arrival; every look at the clock moves it on by `step`, as
// the time the reader's polling takes.
class FakePort {
  public:
    FakePort(DWORD start, DWORD step, std::deque<Arrival> arrivals, std::vector<bool> failures)
        : now_(start), step_(step), pending_(std::move(arrivals)), failures_(std::move(failures)) {}

    DWORD Queued() {
        Expect(++calls_ < 100000, "the burst never ends");
        Deliver();
        return static_cast<DWORD>(queued_.size());
    }
    DWORD Read(BYTE* to, DWORD count) {
        Expect(count <= queued_.size() && count > 0, "a read of bytes that were not queued");
        if (reads_ < failures_.size() && failures_[reads_++])
            return 0;
        for (DWORD i = 0; i < count; ++i) {
            to[i] = queued_.front().byte;
            read_.push_back(queued_.front());
            queued_.pop_front();
        }
        return count;
    }
    DWORD Now() {
        now_ += step_;
        return now_;
    }

    // What the reader's wait sees: the next bytes, once they have come.
    bool WaitForBytes() {
        Deliver();
        if (queued_.empty()) {
            if (pending_.empty())
                return false;
            now_ = pending_.front().at;
            Deliver();
        }
        return true;
    }
    // PurgeComm: whatever has come and was not read is dropped.
    void Purge() {
        Deliver();
        queued_.clear();
    }
    DWORD Clock() const { return now_; }
    std::vector<Arrival> TakeRead() { return std::exchange(read_, {}); }
    // Bytes not yet readable that arrive by `time` (on the wrapping clock, measured from `from`).
    bool AnyArrivingBy(DWORD from, DWORD time) const {
        return !pending_.empty() &&
               static_cast<DWORD>(pending_.front().at - from) <= static_cast<DWORD>(time - from);
    }

  private:
    void Deliver() {
        while (!pending_.empty() && static_cast<int32_t>(now_ - pending_.front().at) >= 0) {
            queued_.push_back(pending_.front());
            pending_.pop_front();
        }
    }

    DWORD now_;
    DWORD step_;
    std::deque<Arrival> pending_;
    std::deque<Arrival> queued_;
    std::vector<Arrival> read_;
    std::vector<bool> failures_;
    size_t reads_ = 0;
    size_t calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6 || size > 1 << 14)
        return 0;
    const DWORD start = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 |
                        DWORD(data[3]) << 24;  // any start, the clock's wrap included
    const DWORD step = 1 + data[4] % 8;
    const uint8_t mask = data[5];
    std::vector<bool> failures;
    for (int i = 0; i < 7; ++i)
        failures.push_back((mask & 0x80) && ((mask >> i) & 1));
    const bool anyFailure = (mask & 0x80) && (mask & 0x7F);
    std::deque<Arrival> arrivals;
    DWORD at = start;
    size_t position = 0;
    for (size_t i = 6; i + 1 < size;) {
        at += data[i++] % 61;
        const size_t count = 1 + data[i++] % 6;
        for (size_t k = 0; k < count && i < size; ++k)
            arrivals.push_back(Arrival{at, data[i++], position++});
    }

    FakePort port(start, step, arrivals, failures);
    size_t next = 0;  // the first stream position a frame may take
    while (port.WaitForBytes()) {
        const DWORD queued = port.Queued();
        Expect(queued > 0, "woken without bytes");
        const DWORD burstStart = port.Clock() + step;  // GatherFrame's first look at the clock
        Frame frame;
        const DWORD n = GatherFrame(port, queued, frame);
        const std::vector<Arrival> read = port.TakeRead();
        Expect(n <= FRAME_BYTES && n == read.size(), "a frame of more bytes than were read");
        for (DWORD i = 0; i < n; ++i) {
            Expect(frame.bytes[i] == read[i].byte, "a frame with bytes not read");
            Expect(read[i].position >= next &&
                       (i == 0 || read[i].position == read[i - 1].position + 1),
                   "a frame out of the stream's order");
            Expect(static_cast<int32_t>(read[i].at - (burstStart + BURST_WINDOW_MS)) <= 0,
                   "a byte that came after the burst's window");
        }
        for (DWORD i = n; i < FRAME_BYTES; ++i)
            Expect(frame.bytes[i] == 0, "a short frame not zero-filled");
        if (n > 0)
            next = read.back().position + 1;
        // A burst cut short while bytes came well within its window, and no
        // read failed, leaves them out.
        if (n > 0 && n < FRAME_BYTES && !anyFailure)
            Expect(!port.AnyArrivingBy(burstStart, burstStart + BURST_WINDOW_MS - step),
                   "a byte that came within the burst's window was left out");
        const BYTE key = KeyForFrame(frame);
        Expect(key == 0 || key == VK_PRIOR || key == VK_NEXT, "a frame for another key");
        if (n == 0)
            Expect(key == 0, "a key for an empty frame");
        port.Purge();
    }
    return 0;
}
