// Code pages: conversion between narrow text (bytes in a code page) and wide
// text (UTF-16), as MultiByteToWideChar / WideCharToMultiByte do it, on iconv.
//
// CP_ACP and CP_OEMCP are the machine's ANSI and OEM code pages (settings).
// A byte sequence the code page cannot decode becomes U+FFFD (an undefined
// byte of a single-byte code page keeps its own value, as the platform's
// tables do); a character the code page cannot hold becomes the default
// character '?'. A conversion never writes past the caller's buffer and never
// leaves half a character behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/calls/kernel/win_base.h"
#include "platform/linux/code_pages.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

// srcLen -1: the source is zero-terminated and the terminator is converted too.
// dstLen 0: returns the size needed. Too small a buffer: 0 and
// ERROR_INSUFFICIENT_BUFFER. An empty source: 0 and ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
// True when the byte starts a two-byte character in that code page.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE testChar);

namespace layer {

// Whole-text helpers for the layer's own use (registry, desk, files); the
// machine's pages resolved. UTF-8 is in linux/code_pages.h.
std::u16string NarrowToWide(std::string_view text, UINT codePage);
std::string WideToNarrow(std::u16string_view text, UINT codePage);

// Length of a zero-terminated wide text.
size_t WideLength(LPCWSTR text);

}  // namespace layer
