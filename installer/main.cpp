// setup.exe: the framework runs the one application object's start-up.
#include "installer/install_sequence.h"
#include "installer/installer_resources.h"
#include "installer/setup_app.h"

// The one application object; the framework finds it through AfxGetApp.
CSetupApp theApp;

int main() {
    EnsureInstallerResources();
    int code = AfxWinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL);
    // A completed install ends with 0; an install folder that could not be
    // made, or a product that could not be registered, is worth telling a
    // script about.
    return installFolderFailed || registrationFailed ? 1 : code;
}
