// Implements switches.h.
#include "src3/switches.h"

LPCWSTR SSwitchArea(LPCWSTR commandLine) {
    if (!commandLine)
        return nullptr;
    // The area starts right after the closing quote, possibly at the terminator, which gives an
    // empty area rather than null.
    if (commandLine[0] == '"') {
        for (LPCWSTR p = commandLine + 1; *p; ++p)
            if (*p == '"')
                return p + 1;
        return nullptr;
    }
    // The separator opens the area, so "probe/v" gives "/v". A dash inside an unquoted name cuts
    // it there.
    for (LPCWSTR p = commandLine; *p; ++p)
        if (*p == ' ' || *p == '/' || *p == '-' || *p == '\t')
            return p;
    return nullptr;
}

bool SContainsAny(LPCWSTR text, const LPCWSTR* pieces) {
    for (; *pieces; ++pieces) {
        LPCWSTR piece = *pieces;
        for (LPCWSTR t = text; *t; ++t) {
            int i = 0;
            while (piece[i] && t[i] == piece[i])
                ++i;
            if (!piece[i])
                return true;
        }
    }
    return false;
}
