// What the installer leaves in the system: the product in the list of
// removable programs, the controller started at every log-on and at once,
// and the readme opened from the dialog's Help button.
#pragma once

#include "src3/str.h"

// False when the Uninstall key or its values could not be written.
bool RegisterProduct();
void StartController();
// The first readme candidate that exists, primary language before default,
// the installer's folder before "..\..\disk1\"; empty when none does.
SStrW FindReadme();
// Opens FindReadme's file in the system's text viewer; nothing when none.
void OpenReadme();
