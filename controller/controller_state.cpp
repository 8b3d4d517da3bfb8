// Implements controller_state.h.
#include "controller/controller_state.h"

// Invalid rather than null when no port is open; all tests compare against INVALID_HANDLE_VALUE.
HANDLE portHandle = INVALID_HANDLE_VALUE;
BYTE frameHistory[12] = {};
BYTE debugView = 0;
HWND mainWindow = nullptr;
SStrA productName;
HINSTANCE appInstance = nullptr;
SStrA trayTip;
SStrW enableText(u"Enable");
SStrW disableText(u"Disable");
SStrW cancelText(u"Cancel");
