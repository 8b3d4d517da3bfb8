// The framework's application object and entry (see afx_app.h).
#include "platform/afx/afx_app.h"

namespace {

// Keeps a pointer to the most recently constructed CWinApp so AfxGetApp can return it. AfxWinMain
// fills that object's instance handle, command line and show state, then calls InitInstance. On
// FALSE it returns ExitInstance's code at once; on TRUE it returns Run's code after the message
// loop ends.
CWinApp* theApplication = nullptr;

}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) {
    theApplication = this;
}

CWinApp::~CWinApp() {
    // Clears the pointer only while it still names this object, so destroying an older object
    // leaves a newer one registered.
    if (theApplication == this)
        theApplication = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

int CWinApp::Run() {
    MSG message;
    // GetMessageA returns 0 on WM_QUIT and -1 on error, and either one ends the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const {
    return LoadIconA(m_hInstance ? m_hInstance : GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

BOOL CWinApp::Enable3dControlsStatic() {
    return TRUE;
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return theApplication;
}

HINSTANCE AfxGetInstanceHandle() {
    return theApplication && theApplication->m_hInstance ? theApplication->m_hInstance
                                                         : GetModuleHandleA(nullptr);
}

void AfxEnableControlContainer() {}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // A null instance falls back to the module handle, so LoadIcon and AfxGetInstanceHandle always
    // have one to use.
    app->m_hInstance = instance ? instance : GetModuleHandleA(nullptr);
    app->m_lpCmdLine = commandLine;
    app->m_nCmdShow = show;
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
