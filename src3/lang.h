// Language selection: the system's language identifier (a LANGID) picks two
// codes from a plain-text language table, and the codes name the per-language
// files ("str_%s.txt", "readme_%s.txt").
//
// A table text is narrow, zero-terminated, lines separated by LF. A row is a
// line that starts with an ASCII letter: the code runs to the first white
// space, then after any white space (line ends included) come the identifier's
// hex digits and a name that is ignored. Any other line is skipped whole,
// which is how the built-in table lists languages without a code of their own.
#pragma once

#include "src3/str.h"

// The built-in table: 107 lines, each "CODE" padded to four columns, four
// lower-case hex digits, a space, the English name, CR LF.
extern const char LANGUAGE_TABLE[];

// The value of the hex digits at the start of `text` (no sign, no prefix, no
// blanks); 0 when there are none. 32 bits: past eight digits the oldest
// digits shift out.
int SParseHex(const char* text);

// The system's default language identifier: on the 9x family the registry's
// ResourceLocale (0 when it cannot be read), otherwise the system's answer.
int SGetSystemLangId();

struct SLang {
    SStrW primaryCode;  // code for the system's language, else the default code
    SStrW defaultCode;  // code of the last row read with identifier 0
    int systemLangId = 0;
    int neutralLangId = 0;

    // Both codes empty, then the built-in table: primaryCode is never empty
    // afterwards.
    SLang();

    // Reads a table text on top of what the selector holds: a later matching
    // row replaces an earlier one, and the codes are not cleared first.
    // primaryCode takes defaultCode only when it is still empty at the end.
    void Parse(const char* text);
};
