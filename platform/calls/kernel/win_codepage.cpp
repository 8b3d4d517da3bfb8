// The code-page calls over the conversion engine (linux/code_pages.h): the
// machine's ANSI and OEM pages resolved from its settings.
#include "platform/calls/kernel/win_codepage.h"

#include "platform/linux/code_pages.h"
#include "platform/machine/machine.h"

namespace {

// Implements the platform's conversion calls over the code-page engine: CP_ACP and CP_OEMCP become
// the current machine's configured pages, and every other number passes through unchanged.
// MultiByteToWideChar and WideCharToMultiByte convert the whole source first, then either report
// the size needed (dstLen 0) or copy the result whole into the caller's buffer, so a buffer that
// is too small gets nothing written. Sizes count units of the output type, UTF-16 units or bytes.
UINT ResolveCodePage(UINT codePage) {
    if (codePage == CP_ACP)
        return static_cast<UINT>(layer::CurrentMachine().settings().ansiCp);
    if (codePage == CP_OEMCP)
        return static_cast<UINT>(layer::CurrentMachine().settings().oemCp);
    return codePage;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    // A null or empty source, a length below -1, a negative buffer size, or a buffer size with no
    // buffer all give ERROR_INVALID_PARAMETER.
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is included: "ab" gives len 3, and the returned count then includes
    // the converted terminator.
    size_t len =
        srcLen == -1 ? std::char_traits<char>::length(src) + 1 : static_cast<size_t>(srcLen);
    layer::Result<std::u16string> decoded =
        layer::DecodeCodePage(ResolveCodePage(codePage), std::string_view(src, len));
    if (!decoded) {
        SetLastError(decoded.status().code());
        return 0;
    }
    const std::u16string& wide = *decoded;
    // A result longer than 0x7fffffff units cannot be returned as an int count, so it fails.
    if (wide.size() > 0x7fffffff) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int need = static_cast<int>(wide.size());
    if (dstLen == 0)
        return need;
    // Nothing is copied on a short buffer: a 5-unit result with dstLen 4 returns 0.
    if (need > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // No terminator is added beyond what the source itself held.
    std::char_traits<char16_t>::copy(dst, wide.data(), wide.size());
    return need;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t len = srcLen == -1 ? layer::WideLength(src) + 1 : static_cast<size_t>(srcLen);
    bool used = false;
    layer::Result<std::string> encoded = layer::EncodeCodePage(
        ResolveCodePage(codePage), std::u16string_view(src, len), defaultChar, &used);
    if (!encoded) {
        SetLastError(encoded.status().code());
        return 0;
    }
    const std::string& narrow = *encoded;
    // Filled before the size checks, so it is set even when the call then fails for a short
    // buffer.
    if (usedDefaultChar)
        *usedDefaultChar = used ? TRUE : FALSE;
    if (narrow.size() > 0x7fffffff) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int need = static_cast<int>(narrow.size());
    if (dstLen == 0)
        return need;
    if (need > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::char_traits<char>::copy(dst, narrow.data(), narrow.size());
    return need;
}

namespace layer {

// Null counts as length 0.
size_t WideLength(LPCWSTR text) {
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

std::u16string NarrowToWide(std::string_view text, UINT codePage) {
    return CodePageToWide(text, ResolveCodePage(codePage));
}

std::string WideToNarrow(std::u16string_view text, UINT codePage) {
    return WideToCodePage(text, ResolveCodePage(codePage));
}

}  // namespace layer

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE testChar) {
    return layer::IsLeadByte(ResolveCodePage(codePage), testChar) ? TRUE : FALSE;
}
