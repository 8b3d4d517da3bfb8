// Implements installer_state.h.
#include "installer/installer_state.h"

#include "src3/file.h"
#include "src3/language_files.h"
#include "src3/product_names.h"
#include "src3/switches.h"

SIni projIni;
SIni primaryStrIni;
SIni defaultStrIni;
SStrA productName;
SStrA productVersion;
bool silentMode = false;
// Filled only by the [Language Id] section of proj.txt; until then it holds what a fresh SLang
// holds.
SLang setupLanguage;

void LoadSetupFiles() {
    EnterProgramFolder();
    LoadSetupFilesHere();
}

void LoadSetupFilesHere() {
    // The fallback is relative to the current folder: from C:\Setup\disk1 it is C:\disk1\proj.txt,
    // as the start-up test shows.
    if (!projIni.LoadText(PROJECT_FILE_NAME, 2))
        projIni.LoadText(u"..\\..\\disk1\\proj.txt", 2);
    // The override comes before any string file is chosen.
    if (const char* section = projIni.FindSection("Language Id"))
        setupLanguage.Parse(section);
    projIni.GetString(productName, "Proj", "Name", DEFAULT_PRODUCT_NAME);
    projIni.GetString(productVersion, "Proj", "Version", nullptr);
    SLoadLanguageFile(primaryStrIni, u"str_%s.txt", setupLanguage.primaryCode);
    SLoadLanguageFile(defaultStrIni, u"str_%s.txt", setupLanguage.defaultCode);
}

bool IsSilentRequested() {
    return IsSilentCommandLine(GetCommandLineW());
}

bool IsSilentCommandLine(LPCWSTR commandLine) {
    static const LPCWSTR kSwitches[] = {u"/s", u"/S", u"-s", u"-S", nullptr};
    // A null area means not silent; the tests show that a quote never closed gives null. Matching
    // is by containment, so "/silent" and "C:\my-setup\setup.exe" both count.
    LPCWSTR area = SSwitchArea(commandLine);
    return area && SContainsAny(area, kSwitches);
}

void LookUpSetupString(LPCSTR key, SStrA& text) {
    // Either file may be empty; when neither holds the key, the key's own name comes back.
    SLookUpString(primaryStrIni, defaultStrIni, key, text);
}

void LookUpSetupStringW(LPCSTR key, SStrW& text) {
    SLookUpStringW(primaryStrIni, defaultStrIni, key, text);
}
