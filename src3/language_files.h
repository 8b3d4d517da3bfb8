// The per-language string files both programs read: found in the program's
// folder or on the distribution disk beside it, looked up in the primary
// language's file first and in the default language's file only when the
// first has no such key.
#pragma once

#include "src3/ini.h"
#include "src3/str.h"

// Loads `pattern` (such as u"str_%s.txt") formatted with `code`, else the
// same name under "..\..\disk1\". False, with the file left as it was, when
// neither loads.
bool SLoadLanguageFile(SIni& ini, LPCWSTR pattern, const SStrW& code);

// [String] `key` from `primary`, else from `fallback`; when neither has it,
// `text` is the key's own name, so a control never shows stale text.
void SLookUpString(const SIni& primary, const SIni& fallback, LPCSTR key, SStrA& text);
void SLookUpStringW(const SIni& primary, const SIni& fallback, LPCSTR key, SStrW& text);
