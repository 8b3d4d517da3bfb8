// Shows the progress window at each percentage given on the command line,
// repainting it after each as the install sequence does, for the tests:
//
//   progress_probe [--hold] PERCENT...
//
// It prints `window HANDLE LEFT TOP RIGHT BOTTOM` (the window once made and
// centred), `control LEFT TOP RIGHT BOTTOM` (control 1002, on the screen),
// then `painted PERCENT` after each paint. With --hold it then prints
// `holding` and keeps serving its messages until it is ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/progress_window.h"

namespace {

void SayRect(const char* what, HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    std::printf("%s\t%ld\t%ld\t%ld\t%ld\n", what, static_cast<long>(r.left),
                static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
}

}  // namespace

int main(int argc, char** argv) {
    bool hold = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
        hold = true;
        first = 2;
    }
    if (first >= argc)
        return 2;
    progressPercent = std::atoi(argv[first]);
    HWND window = CreateProgressWindow(nullptr);
    if (!window)
        return 1;
    std::printf("window 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
    SayRect("rect", window);
    SayRect("control", GetDlgItem(window, 1002));
    std::printf("painted %d\n", progressPercent);
    for (int i = first + 1; i < argc; ++i) {
        progressPercent = std::atoi(argv[i]);
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        std::printf("painted %d\n", progressPercent);
    }
    std::fflush(stdout);
    if (hold) {
        std::printf("holding\n");
        std::fflush(stdout);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchMessageA(&message);
    }
    DestroyWindow(window);
    return 0;
}
