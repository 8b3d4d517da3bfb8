// The steps of a removal, each on the system the way the rest of the product
// reaches it: narrow calls with OEM text on the 9x family, wide calls
// otherwise (SIsWin9x).
//
// What goes: the files of the install folder and the folder itself, the key
// HKLM\...\Uninstall\Kestrand with every value in it ("Enable" included),
// and the value "Kestrand" of HKLM\...\Run (the Run key stays). Only the
// folder's own entries are removed, never what lies inside a subfolder: a
// subfolder is removed only when it is empty, and otherwise said.
#pragma once

#include <vector>

#include "src3/str.h"

// How often, and how far apart, a running controller is asked to close.
constexpr int CLOSE_ATTEMPTS = 5;
constexpr DWORD CLOSE_WAIT_MS = 1000;

// What could not be removed: one line each, the path and the reason.
using RemovalFailures = std::vector<SStrW>;

// True when `a` and `b` name the same folder (ASCII case and one trailing
// backslash ignored).
bool SameFolder(LPCWSTR a, LPCWSTR b);
// The folder of the quoted (or bare) program path at the start of a command
// line such as the registered UninstallString; empty when there is none.
SStrW FolderOfCommand(LPCWSTR command);
// A folder no removal may touch: a drive root, the program-files folder, the
// Windows folder, or a path that is not a plain absolute one.
bool IsProtectedFolder(LPCWSTR folder);

// True when `folder` is where the product is installed: the folder of the
// registered UninstallString, or the program-files folder with `dest`
// (proj.txt's Dest) appended; never a protected folder. A copy of the
// uninstaller elsewhere (the distribution folder, a build) removes nothing.
bool IsInstallFolder(const SStrW& folder, const SStrW& dest);

// Asks every window of class "Kestrand Control" to close, up to
// CLOSE_ATTEMPTS times CLOSE_WAIT_MS apart, and returns as soon as none is
// left; false when one is still there afterwards. The class alone is
// looked for: a controller in debug view shows its frames in the title.
bool CloseRunningController();

// Removes the Run value; a missing value or key is fine.
void RemoveRunValue(RemovalFailures& failures);
// Removes every entry of `folder` except the uninstaller's own file.
void RemoveFolderEntries(const SStrW& folder, RemovalFailures& failures);
// Removes the uninstaller's own file and then the folder; false when the
// file is still there.
bool RemoveOwnFileAndFolder(const SStrW& folder, RemovalFailures& failures);
// Removes the Uninstall key with its values; a missing key is fine.
void RemoveUninstallKey(RemovalFailures& failures);
