// Switches on a program's command line, found the way both programs look for
// them: not as separate words, but as plain pieces of text anywhere after the
// program's name.
#pragma once

#include "platform/win32.h"

// Where the search for switches starts: after the closing quote of a quoted
// program name, else at the first space, "/", "-" or tab. Null when there is
// no such point (an unclosed quote, or a name alone).
LPCWSTR SSwitchArea(LPCWSTR commandLine);
// True when `text` holds any of the null-terminated list `pieces`.
bool SContainsAny(LPCWSTR text, const LPCWSTR* pieces);
