// Runs the receive path alone, as the controller does: a hidden window, the
// port opened, the reader started. `/v` turns on debug view. A line "stop"
// (or the end) on standard input closes the window, which stops the reader
// and closes the port; the program then prints "stopped MONOTONIC_US" with
// the time the stop returned, and exits 0. Exit 1: the port did not open.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "controller/controller_state.h"
#include "controller/serial_link.h"

namespace {

uint64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t stoppedAt = 0;

LRESULT CALLBACK HostWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        StopSerialReader();
        stoppedAt = MonotonicMicros();
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "/v") == 0)
            debugView = 1;
    productName.Assign("Reader Host");

    WNDCLASSA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HostWindow;
    windowClass.lpszClassName = "Reader Host";
    RegisterClassA(&windowClass);
    mainWindow = CreateWindowExA(0, "Reader Host", "Reader Host", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                 100, nullptr, nullptr, nullptr, nullptr);
    if (!OpenSerialPort())
        return 1;
    if (!StartSerialReader())
        return 1;
    std::printf("started\n");
    std::fflush(stdout);

    HWND window = mainWindow;
    std::thread input([window] {
        std::string line;
        while (std::getline(std::cin, line) && line != "stop") {
        }
        PostMessageA(window, WM_CLOSE, 0, 0);
    });
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    input.join();
    std::printf("stopped %llu\n", static_cast<unsigned long long>(stoppedAt));
    return 0;
}
