// The runtime library's bounded printf, narrow and wide: _snprintf,
// _vsnprintf, _snwprintf, _vsnwprintf.
//
// One formatter serves both widths. It follows the platform's runtime, not
// C99: at most `count` characters are written; the return is the length
// when the whole output fits (a terminator is added only if there is room
// for it, so output of exactly `count` characters is not terminated), and -1
// when it does not fit, with the first `count` characters written. -1 means
// overflow and nothing else: a character a code page cannot hold is replaced
// ('?' or U+FFFD), so a caller that grows its buffer on -1 always ends.
// A null buffer writes nothing and returns the length the output needs.
//
// As on the platform, `l` on an integer is 32 bits (LONG, DWORD); `ll` and
// `I64` are 64 bits, `z` and `I` pointer-sized. `%s` and `%c` take text of the
// function's own width, `%S` and `%C` the other width; `h` forces narrow, `l`
// or `w` wide. Text crossing widths converts through the ANSI code page.
// Precision on a string counts characters of the argument. A `0` flag pads
// strings with zeros too, and `%p` prints the pointer's hex digits, as there.
//
// No format(printf) attribute on _snprintf: the checker reads `%ld` as a
// 64-bit long, `%S` as a Linux wchar_t text and does not know `I64`, so the
// platform's own idioms would fail a -Werror build.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/calls/kernel/win_base.h"

int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
