// Which family of the platform the program runs on. The 9x family lacks most
// wide calls, so the registry, menus, process start and the driver pick the
// narrow calls up front when this answers true.
#pragma once

#include "platform/win32.h"

// True on the 9x family (platform id 1); every other id, the 0 of a failed
// query included, selects the wide calls. Asked once per process.
bool SIsWin9x();

// Asks the system again: only for tests that move between machines of both
// families within one process.
void SRefreshFamily();
