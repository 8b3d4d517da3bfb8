// Implements language_files.h.
#include "src3/language_files.h"

// The name is tried as given, relative to the current folder, then under the disk folder two
// levels up. A failed LoadText leaves ini untouched, so the second try starts from the same state.
bool SLoadLanguageFile(SIni& ini, LPCWSTR pattern, const SStrW& code) {
    SStrW name;
    name.Format(pattern, code.Text());
    if (ini.LoadText(name.Text(), 2))
        return true;
    SStrW onDisk(u"..\\..\\disk1\\");
    onDisk.Append(name.Text(), nullptr);
    return ini.LoadText(onDisk.Text(), 2);
}

void SLookUpString(const SIni& primary, const SIni& fallback, LPCSTR key, SStrA& text) {
    if (!primary.GetString(text, "String", key, nullptr))
        fallback.GetString(text, "String", key, key);
}

void SLookUpStringW(const SIni& primary, const SIni& fallback, LPCSTR key, SStrW& text) {
    if (!primary.GetStringW(text, "String", key, nullptr))
        fallback.GetStringW(text, "String", key, key);
}
