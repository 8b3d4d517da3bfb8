// The framework's application object and the program's entry, as the
// installer uses them. Tested through afx_wnd_test.cpp, beside the dialogs
// whose commands it takes.
//
// A program defines one static object of a class derived from CWinApp; its
// main() hands over to AfxWinMain, which runs the object's InitInstance.
// When InitInstance returns FALSE (everything was done inside it) the
// program ends with ExitInstance's code, 0; when it returns TRUE, Run()
// dispatches messages until WM_QUIT and then ends the same way.
//
//   class CMyApp : public CWinApp {
//     public:
//       BOOL InitInstance() override;
//       DECLARE_MESSAGE_MAP()
//   };
//   CMyApp theApp;
//   int main() { return AfxWinMain(GetModuleHandleA(nullptr), nullptr, ..., SW_SHOWNORMAL); }
//
// Control hosting and the three-dimensional control look need nothing here:
// their start-up calls succeed and do nothing.
#pragma once

#include "platform/afx/afx_wnd.h"

class CWinApp : public CCmdTarget {
  public:
    // The one application object of the program; a name is kept as given.
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // The program's exit code.
    virtual int ExitInstance();
    virtual int Run();

    // The program's icon of that number (null when it has none).
    HICON LoadIcon(UINT id) const;
    BOOL Enable3dControlsStatic();
    // The Help command: the product ships no help file, so there is nothing
    // to open.
    afx_msg void OnHelp();

    LPCSTR m_pszAppName;
    HINSTANCE m_hInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
void AfxEnableControlContainer();

// Runs the application object; its exit code (-1 when the program has none).
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
