// The receive path: find and open the serial port behind which the remote's
// receiver sits, gather each burst of bytes into a 3-byte frame on a reader
// thread, and turn the frame into one Page Up or Page Down key press.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The bytes of one burst in the order received, zero-filled to 3.
struct Frame {
    BYTE bytes[3];
};

// Finds the port through the registry (by family), opens it and sets 38400
// baud and 8-bit bytes, keeping its other settings. False when the port's
// name cannot be found or the port cannot be opened (with a warning box on
// some of those paths).
bool OpenSerialPort();

// The reader thread's entry: waits for received characters and gathers and
// decodes one frame per burst until StopSerialReader ends it.
DWORD WINAPI SerialReaderThread(LPVOID unused);

// Starts the reader on the open port; false when the thread cannot be made.
bool StartSerialReader();
// Ends the reader safely: wakes its wait, lets it leave its loop and waits
// for it, serving the calls the reader makes on this thread meanwhile. After
// it returns no key is injected, and the port may be closed.
void StopSerialReader();
bool SerialReaderRunning();

// Shows the frame in the debug title (debug view only), then injects the key
// it stands for, if any.
void DecodeFrame(const Frame& frame);
// The virtual key a frame stands for (VK_PRIOR or VK_NEXT), 0 for none.
BYTE KeyForFrame(const Frame& frame);
// One press and one release of the key.
void InjectKey(BYTE virtualKey);

// ---- the burst window, apart from the port so that it can be tested ----

constexpr DWORD BURST_WINDOW_MS = 20;
constexpr DWORD FRAME_BYTES = 3;

// Gathers one burst into `frame`, given the bytes found queued at its start.
// Reads at most 3 bytes; when the queue is found empty, the burst ends once
// more than 20 ms have passed since its start. A failed or empty read ends
// the burst. Returns the count of bytes gathered.
//
// Port: DWORD Queued(); DWORD Read(BYTE* to, DWORD count) (bytes read);
// DWORD Now() (milliseconds, wrapping).
template <class Port>
DWORD GatherFrame(Port& port, DWORD queued, Frame& frame) {
    const DWORD start = port.Now();
    frame = Frame{};
    DWORD n = 0;
    for (;;) {
        DWORD want = queued < FRAME_BYTES - n ? queued : FRAME_BYTES - n;
        DWORD got = port.Read(frame.bytes + n, want);
        if (got == 0)
            return n;
        n += got;
        if (n == FRAME_BYTES)
            return n;
        // Poll the queue without pausing until more bytes come or the window
        // measured from the burst's start has passed.
        for (;;) {
            queued = port.Queued();
            if (queued > 0)
                break;
            if (static_cast<DWORD>(port.Now() - start) > BURST_WINDOW_MS)
                return n;
        }
    }
}
