// Runs the installer's main dialog (template 102) modally with a small
// dialog procedure, for the tests of `desk dialog` and `desk press`:
//
//   ready HWND        the dialog is up
//   command ID CODE   each WM_COMMAND (IDOK and IDCANCEL end the dialog)
//   result N          what DialogBoxParamA returned; then it exits 0
#include <cstdio>

#include "installer/installer_resources.h"

namespace {

void Say(const char* format, unsigned long a, unsigned long b = 0) {
    std::printf(format, a, b);
    std::fflush(stdout);
}

INT_PTR CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextA(hwnd, HELP_BUTTON_ID, "&Help");
            Say("ready 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
            return TRUE;
        case WM_COMMAND:
            Say("command %lu %lu\n", LOWORD(wParam), HIWORD(wParam));
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int main() {
    EnsureInstallerResources();
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(SETUP_DIALOG_ID),
                                     nullptr, ProbeProc, 0);
    Say("result %ld\n", static_cast<unsigned long>(result));
    return 0;
}
