// The burst window and the frame table, apart from any port or clock.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "controller/serial_link.h"

namespace {

// A port whose bytes arrive at scripted milliseconds. Every status query
// lets one millisecond pass, as a poll of the real port takes time.
struct ScriptedPort {
    // One scripted byte, which joins the queue once the clock has reached `at`.
    struct Arrival {
        DWORD at;
        BYTE byte;
    };
    std::vector<Arrival> arrivals;
    DWORD clock = 0;
    // Caps each read below the count asked for, so that short reads can be scripted.
    DWORD maxPerRead = 3;
    bool readsFail = false;
    // Index of the first arrival not yet queued; arrivals are taken in order, so they must be
    // sorted by `at`.
    size_t next = 0;
    std::deque<BYTE> queue;

    void Arrive() {
        // An arrival counts as reached when clock minus at, in wrapping arithmetic, is below half
        // the range: clock 2 and at 0xFFFFFFF8 give 10, so it has arrived.
        while (next < arrivals.size() &&
               static_cast<DWORD>(clock - arrivals[next].at) < 0x80000000u)
            queue.push_back(arrivals[next++].byte);
    }
    DWORD Queued() {
        // Each poll advances the clock by one, so GatherFrame's busy poll always reaches the end
        // of its window.
        ++clock;
        Arrive();
        return static_cast<DWORD>(queue.size());
    }
    DWORD Read(BYTE* to, DWORD count) {
        // A failing read takes nothing, so the byte stays queued and the case expects one left.
        if (readsFail)
            return 0;
        DWORD n = 0;
        while (n < count && n < maxPerRead && !queue.empty()) {
            to[n++] = queue.front();
            queue.pop_front();
        }
        return n;
    }
    DWORD Now() { return clock; }
};

TEST(Burst, GathersOneFrameWithinTheWindow) {
    struct Case {
        const char* name;
        std::vector<ScriptedPort::Arrival> arrivals;
        DWORD start;
        DWORD maxPerRead;
        bool readsFail;
        DWORD gathered;
        std::vector<BYTE> frame;
        size_t leftQueued;
    } cases[] = {
        {"one byte", {{0, 0x33}}, 0, 3, false, 1, {0x33, 0, 0}, 0},
        {"five at once",
         {{0, 0xCC}, {0, 0xCC}, {0, 0xCC}, {0, 0xCC}, {0, 0xCC}},
         0,
         3,
         false,
         3,
         {0xCC, 0xCC, 0xCC},
         2},
        {"two bytes 10 ms apart", {{0, 0x3F}, {10, 0xCC}}, 0, 3, false, 2, {0x3F, 0xCC, 0}, 0},
        {"a byte at 20 ms still belongs",
         {{0, 0x33}, {20, 0x01}},
         0,
         3,
         false,
         2,
         {0x33, 0x01, 0},
         0},
        {"a byte after the window is left",
         {{0, 0x33}, {25, 0xCC}},
         0,
         3,
         false,
         1,
         {0x33, 0, 0},
         0},
        {"short reads count what was read",
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}},
         0,
         1,
         false,
         3,
         {1, 2, 3},
         1},
        {"a failed read ends the burst", {{0, 0x33}}, 0, 3, true, 0, {0, 0, 0}, 1},
        {"the clock wraps inside the window",
         {{0xFFFFFFF8u, 0x33}, {5, 0xCC}},
         0xFFFFFFF7u,
         3,
         false,
         2,
         {0x33, 0xCC, 0},
         0},
    };
    for (const Case& c : cases) {
        ScriptedPort port;
        port.arrivals = c.arrivals;
        // Trace of "a byte at 20 ms": the first Queued sets the clock to 1, which becomes the
        // burst's start; the byte queued at clock 20 is 19 ms in and is taken; polling then ends
        // at clock 22, when 21 ms exceed the window.
        port.clock = c.start;
        port.maxPerRead = c.maxPerRead;
        port.readsFail = c.readsFail;
        // As in the reader, the queue is checked before gathering; this also moves the clock from
        // the case's start.
        DWORD queued = port.Queued();
        ASSERT_GT(queued, 0u) << c.name;
        Frame frame;
        EXPECT_EQ(GatherFrame(port, queued, frame), c.gathered) << c.name;
        EXPECT_EQ(std::vector<BYTE>(frame.bytes, frame.bytes + 3), c.frame) << c.name;
        // What the frame did not take is still queued, for the purge.
        EXPECT_EQ(port.queue.size(), c.leftQueued) << c.name;
    }
}

TEST(Burst, TheWindowIsMeasuredFromTheBurstStart) {
    // Bytes every 8 ms keep coming, but the burst only waits while the queue
    // is empty and less than 20 ms have passed since its start.
    ScriptedPort port;
    port.arrivals = {{0, 0x11}, {30, 0x22}, {60, 0x33}};
    DWORD queued = port.Queued();
    Frame frame;
    EXPECT_EQ(GatherFrame(port, queued, frame), 1u);
    // The burst starts at clock 1 and ends at the first poll past 20 ms, clock 22, so the bytes at
    // 30 and 60 are never read.
    EXPECT_LE(port.clock, 1u + BURST_WINDOW_MS + 2);
}

// A byte equal to 0x33 or 0xCC decides the key at once, the first one found winning; otherwise
// bytes holding all bits of each mask are counted. For 3B 3F EE, two bytes hold 0x33 and one holds
// 0xCC, giving VK_PRIOR; FF 00 00 ties one to one and gives 0.
TEST(Decode, EveryRowOfTheFrameTable) {
    struct Case {
        BYTE b0, b1, b2;
        BYTE key;
    } cases[] = {
        {0x33, 0x00, 0x00, VK_PRIOR}, {0xCC, 0x33, 0x00, VK_NEXT},  {0x00, 0x33, 0xCC, VK_PRIOR},
        {0x3F, 0xCC, 0x00, VK_NEXT},  {0x37, 0x00, 0x00, VK_PRIOR}, {0xF3, 0x00, 0x00, VK_PRIOR},
        {0x3B, 0x3F, 0xEE, VK_PRIOR}, {0x73, 0xDC, 0xCF, VK_NEXT},  {0xFF, 0x00, 0x00, 0},
        {0x77, 0xDD, 0x00, 0},        {0x00, 0x00, 0x00, 0},
    };
    for (const Case& c : cases) {
        Frame frame{{c.b0, c.b1, c.b2}};
        EXPECT_EQ(KeyForFrame(frame), c.key)
            << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2);
    }
}

}  // namespace
