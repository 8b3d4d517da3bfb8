// Implements ini.h.
#include "src3/ini.h"

#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr int32_t BLOCK = 1024;

// Rounds up to whole blocks of 1024: 1 gives 1024, 1024 gives 1024 and 1025 gives 2048. Zero or a
// negative count gives 0, so an empty buffer holds no block.
int64_t CapacityFor(int64_t n) {
    return n <= 0 ? 0 : (n + BLOCK - 1) / BLOCK * BLOCK;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the text at p holds `name` (ASCII case ignored) before `end`.
bool NameAt(const char* p, const char* end, const char* name, size_t length) {
    // The length check keeps the compare inside the text, and a zero byte in p also fails it, so a
    // name never matches across the text's end.
    if (static_cast<size_t>(end - p) < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (p[i] == 0 || LowerAscii(p[i]) != LowerAscii(name[i]))
            return false;
    return true;
}

// The text ends at its first zero byte, or at the end of the buffer when a
// file was loaded without its terminating zeros; every scan stops there.
const char* TextEnd(const BYTE* data, int32_t size) {
    const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
    return static_cast<const char*>(zero ? zero : data + size);
}

// Reading at or past end yields 0, so every scan treats the buffer's end exactly like a
// terminating zero byte.
char At(const char* p, const char* end) {
    return p < end ? *p : 0;
}

const char* NextLineFeed(const char* p, const char* end) {
    return p < end ? static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))
                   : nullptr;
}

}  // namespace

bool SBuf::Load(LPCWSTR path, int32_t extra) {
    SStrA narrow(path);
    CFile file;
    if (!file.Open(narrow.Text(), CFile::modeRead | CFile::shareDenyWrite))
        return false;
    const uint64_t length = file.GetLength();
    // The limit leaves room to round total up to the next block without overflowing int32_t. A
    // negative extra is refused before it could shrink total below the file's length.
    if (extra < 0 ||
        length + static_cast<uint64_t>(extra) > static_cast<uint64_t>(INT32_MAX - BLOCK))
        return false;
    const int32_t total = static_cast<int32_t>(length) + extra;
    const int32_t newCapacity = static_cast<int32_t>(CapacityFor(total));
    // Read into a block of its own: a failed read must leave the old text.
    std::unique_ptr<BYTE[]> block(newCapacity ? new BYTE[static_cast<size_t>(newCapacity)]
                                              : nullptr);
    uint64_t got = 0;
    // Read may return fewer bytes than asked, so reading repeats until the length is reached. A
    // read of 0 stops the loop early, leaves got short and fails the load.
    while (got < length) {
        UINT n = file.Read(block.get() + got, static_cast<UINT>(length - got));
        if (n == 0)
            break;
        got += n;
    }
    file.Close();
    if (got != length)
        return false;
    // Only now, with the whole file in hand, is the old block freed and replaced.
    delete[] data;
    data = block.release();
    capacity = newCapacity;
    size = total;
    return true;
}

bool SBuf::LoadText(LPCWSTR path, int32_t zeros) {
    if (!Load(path, zeros))
        return false;
    // The zeros take the last `zeros` bytes of size, after the file's bytes, so scans stop there
    // even when the file itself holds no zero byte.
    std::memset(data + size - zeros, 0, static_cast<size_t>(zeros));
    return true;
}

void SBuf::Resize(int32_t n) {
    if (n < 0)
        n = 0;
    const int32_t newCapacity = static_cast<int32_t>(CapacityFor(n));
    // The block is swapped only when the rounded capacity changes. Within the same capacity the
    // old bytes stay where they are.
    if (newCapacity != capacity) {
        delete[] data;
        data = nullptr;
        capacity = 0;
        if (newCapacity > 0)
            data = new BYTE[static_cast<size_t>(newCapacity)];
        capacity = newCapacity;
    }
    size = n;
}

void SBuf::Free() {
    delete[] data;
    data = nullptr;
    capacity = 0;
    size = 0;
}

char* SIni::FindSection(LPCSTR name) const {
    if (!data || size <= 0 || !name)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = TextEnd(data, size);
    const size_t length = std::strlen(name);
    // Headers are rare: jump from one "[" to the next and keep those that
    // open a line.
    for (const char* p = text; p < end;) {
        const char* bracket =
            static_cast<const char*>(std::memchr(p, '[', static_cast<size_t>(end - p)));
        if (!bracket)
            return nullptr;
        // A header must open the text or follow a LF, hold the name, and have ']' directly after
        // it. For name "main", "[Main]\r\nk=v" matches and the body starts at 'k', while "[mainx]"
        // fails at 'x'.
        if ((bracket == text || bracket[-1] == '\n') && NameAt(bracket + 1, end, name, length) &&
            At(bracket + 1 + length, end) == ']') {
            const char* lineFeed = NextLineFeed(bracket + 2 + length, end);
            return lineFeed ? const_cast<char*>(lineFeed + 1) : nullptr;
        }
        // The search resumes just after this bracket, so a '[' in the middle of a line is passed
        // over.
        p = bracket + 1;
    }
    return nullptr;
}

bool SIni::GetString(SStrA& out, LPCSTR section, LPCSTR key, LPCSTR defaultText) const {
    const char* p = FindSection(section);
    if (p && key) {
        const char* end = TextEnd(data, size);
        const size_t length = std::strlen(key);
        // Each pass handles one line: leading blanks are skipped, a '[' ends the body, a matching
        // key returns its value, and any other line is skipped up to and past its line end.
        for (;;) {
            while (At(p, end) == ' ' || At(p, end) == '\t')
                ++p;
            if (At(p, end) == '[')
                break;
            // The name must be followed directly by '=': "key = v" does not match key, because of
            // the space, and "keyx=1" does not match key either.
            if (NameAt(p, end, key, length) && At(p + length, end) == '=') {
                const char* value = p + length + 1;
                const char* stop = value;
                while (At(stop, end) != 0 && *stop != '\r' && *stop != '\n')
                    ++stop;
                out.AssignN(value, static_cast<int32_t>(stop - value));
                return true;
            }
            while (At(p, end) != 0 && *p != '\r' && *p != '\n')
                ++p;
            if (At(p, end) == 0)
                break;
            // Runs of CR and LF are skipped together, so blank lines cost nothing and CR LF files
            // read the same as LF-only files.
            while (At(p, end) == '\r' || At(p, end) == '\n')
                ++p;
        }
    }
    if (defaultText)
        out.Assign(defaultText);
    return false;
}

bool SIni::GetStringW(SStrW& out, LPCSTR section, LPCSTR key, LPCSTR defaultText) const {
    SStrA value;
    // GetString gets no default, so on a miss this call assigns its own default directly to the
    // wide out, or leaves out as it was.
    if (GetString(value, section, key, nullptr)) {
        out.Assign(value);
        return true;
    }
    if (defaultText)
        out.Assign(defaultText);
    return false;
}
