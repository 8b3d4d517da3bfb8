// remove.exe from start to end.
//
// It removes the product from the folder it runs from, once that folder is
// known to be the install folder (IsInstallFolder): it asks first with a
// Yes/No box unless given -s (or /s), closes a running controller, removes
// the Run value, the folder's files, itself and the folder, then the
// Uninstall key. When something cannot be removed it keeps its own file and
// the Uninstall key, so that the removal can be run again, and says what is
// left: in a message box, or on standard error with -s.
//
// Exit code: 0 after a complete removal or a No; 1 when something was left
// or nothing could be done (not an install folder, a controller that does
// not close); 2 for an unknown option.
#pragma once

int RemoveMain();
