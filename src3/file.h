// Paths and files: the program's own folder, worked out from the command line
// alone, and the few file-system operations both programs need.
//
// Every call goes to the wide function first; only when that fails with
// ERROR_CALL_NOT_IMPLEMENTED (the 9x family) is the text converted through
// the OEM code page for the narrow function.
#pragma once

#include "platform/win32.h"
#include "src3/str.h"

// Makes the program's folder the current folder; when it cannot be worked
// out or entered, the current folder stays as it was.
void EnterProgramFolder();
// The program's folder without a trailing backslash; empty when unknown.
SStrW GetProgramFolder();
// "X:\" followed by segments none of which starts with ".\" or "..".
bool IsPlainAbsolutePath(LPCWSTR path);
// The full name of an existing file: the name itself when plain absolute,
// else found in the current folder, then along PATH; empty when not found.
SStrW FindOnSearchPath(LPCWSTR name);
// base with rel appended, each leading ".\" dropped and each "..\" taking one
// folder off the base.
SStrW ResolveRelative(LPCWSTR base, LPCWSTR rel);
// The text before the last backslash; empty when there is none.
SStrW FolderOf(LPCWSTR path);
// True when the path exists and is not a folder.
bool IsExistingFile(LPCWSTR path);
// Creates every missing level of the path; raises SExcept ("file", 242) at
// the first level that cannot be created or whose last level is not a folder.
void CreateFolderPath(LPCWSTR path);
// The program-files folder once read (installer); empty until then.
extern SStrW programFilesCache;
// The system's program-files folder, read once from the registry and kept;
// empty (and asked again next time) when neither value can be read.
LPCWSTR GetProgramFilesFolder();
