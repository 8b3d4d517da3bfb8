// The installer's process-wide state: the project and string files, the
// product's name and version, the language selector and the silent switch,
// and the start-up steps that fill them.
#pragma once

#include "src3/ini.h"
#include "src3/lang.h"
#include "src3/str.h"

extern SIni projIni;
extern SIni primaryStrIni;
extern SIni defaultStrIni;
extern SStrA productName;
extern SStrA productVersion;
extern bool silentMode;
// The installer's one language selector: primaryCode and defaultCode.
extern SLang setupLanguage;

// Start-up from entering the program's folder to the string files: the
// project file from here or "..\..\disk1\", the language override of its
// [Language Id] section, the name and version, both string files.
void LoadSetupFiles();
// The same from the current folder, without entering the program's own.
void LoadSetupFilesHere();

// The silent switch: "/s", "/S", "-s" or "-S" anywhere after the program's
// name (so "/silent" counts too).
bool IsSilentRequested();
// The same test on a given command line.
bool IsSilentCommandLine(LPCWSTR commandLine);

// A [String] text, primary file first; the key's own name when neither file
// has it.
void LookUpSetupString(LPCSTR key, SStrA& text);
void LookUpSetupStringW(LPCSTR key, SStrW& text);
