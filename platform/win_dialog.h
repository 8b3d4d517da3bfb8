// Dialogs built from templates compiled into the program, and the dialog
// manager's keys.
#pragma once

#include "platform/win_window.h"
