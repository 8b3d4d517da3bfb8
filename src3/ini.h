// Whole text files in memory and INI-style lookup over them.
//
// SBuf holds a file's bytes; SIni answers where a section's body starts and
// what a key's value is. There is no index: each lookup scans the loaded text
// from its start, which for files of a few lines is all the work there is.
//
// Syntax: a header is "[name]" in the very first column of a line (the rest
// of the line ignored); a key line is, after spaces and tabs, the key name
// directly followed by "=", and its value runs to the first CR, LF or zero
// byte, taken unchanged. A body ends at the first line whose first character
// after spaces and tabs is "[". Names ignore the case of ASCII letters; the
// first section and the first key of a name win. Text ends at its first zero
// byte, so a UTF-16 file yields nothing.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "src3/str.h"

class SBuf {
  public:
    SBuf() = default;
    ~SBuf() { Free(); }
    SBuf(const SBuf&) = delete;
    SBuf& operator=(const SBuf&) = delete;

    // Reads the whole file (the path converted through the OEM code page)
    // followed by `extra` bytes of unspecified content. False leaves the
    // buffer as it was: a missing file, a read that came up short (the file
    // shrank), or a length beyond what the 32-bit fields can hold.
    bool Load(LPCWSTR path, int32_t extra);
    // As Load, with the extra bytes set to zero; callers pass 2.
    bool LoadText(LPCWSTR path, int32_t zeros);
    // Capacity to the smallest multiple of 1024 not below n (a new block, the
    // contents not kept, when it changes); size = n.
    void Resize(int32_t n);
    void Free();

    BYTE* data = nullptr;
    int32_t capacity = 0;  // a multiple of 1024; 0 when data is null
    int32_t size = 0;
};

class SIni : public SBuf {
  public:
    // The first character of the section's body, or null when the section is
    // missing, nothing is loaded, or its header is the last line without a
    // line end. Valid until the next Load or Free.
    char* FindSection(LPCSTR name) const;
    // True when the key was found. On a miss a non-null default is assigned
    // and otherwise `out` is left as it was.
    bool GetString(SStrA& out, LPCSTR section, LPCSTR key, LPCSTR defaultText) const;
    // As GetString, the value converted through the OEM code page.
    bool GetStringW(SStrW& out, LPCSTR section, LPCSTR key, LPCSTR defaultText) const;
};
