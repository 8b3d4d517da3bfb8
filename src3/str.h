// Reference-counted strings of both widths and the library's exception record.
//
// A string object holds one pointer: the first character of a heap record
// whose header (capacity, count, length) lies just in front of it, so the
// pointer goes straight to any call that takes a zero-terminated text.
// Copies share the record; a change to a shared record first makes a copy.
// Counts are plain integers: a string and its copies stay on one thread.
//
// SStrW holds UTF-16 code units; SStrA holds bytes in the OEM code page. The
// two convert into each other through the OEM code page.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/win32.h"

// Raised by the library for exactly two conditions: a tenth piece given to
// Append ("str") and a folder that cannot be created ("file").
struct SExcept {
    const char* module;
    int32_t line;
};

// Header of a string record; the characters follow it in the same block.
struct SStrRec {
    int32_t capacity;  // characters the record holds, the terminator included
    int32_t refs;      // string objects pointing here
    int32_t length;    // characters in use

    template <class C>
    C* Chars() {
        return reinterpret_cast<C*>(this + 1);
    }
};

namespace sstr_detail {

// The size class of a record that must hold `needed` characters (terminator
// included): powers of two from 8 to 256, exact above that.
int32_t CapacityFor(int32_t needed);

// What the shared code needs to know of each kind, defined beside it.
template <class C>
struct Traits;

// Everything both kinds share; SStrW and SStrA add their kind's own calls.
template <class C>
class SStrBase {
  public:
    SStrBase() : text_(EmptyText()) {}
    SStrBase(const SStrBase& other) : text_(other.text_) { AddRef(); }
    ~SStrBase() { Drop(Header()); }

    int32_t Length() const { return Header()->length; }
    const C* Text() const { return text_; }

    // The record, owned by this string alone, with the capacity class of n + 1
    // (the shared empty record when n <= 0). The caller writes the characters
    // and sets the length.
    SStrRec* Reserve(int32_t n, bool keep);
    // Points this string at the shared empty record, dropping its reference.
    void Release();

  protected:
    void AssignShared(const SStrBase& other);
    void AssignRaw(const C* text);
    void AssignCount(const C* text, int32_t n);
    // Measures a null-closed list of at most nine pieces (raising on a tenth)
    // and appends them.
    void AppendList(const C* first, va_list rest);
    void AppendPieces(const C* const* pieces, int count);
    void FormatList(const C* format, va_list args);
    // Points this string at `rec` (count already taken), dropping the old one.
    void Adopt(SStrRec* rec);
    static SStrRec* Allocate(int32_t capacity);
    // True when `p` points into this string's own characters: such a source
    // must outlive the record change, so the caller keeps a reference to it.
    bool Aliases(const C* p) const;

  private:
    static C* EmptyText();
    SStrRec* Header() const { return reinterpret_cast<SStrRec*>(text_) - 1; }
    void AddRef();
    static void Drop(SStrRec* rec);

    C* text_;
};

}  // namespace sstr_detail

class SStrA;

class SStrW : public sstr_detail::SStrBase<WCHAR> {
  public:
    SStrW() = default;
    SStrW(const SStrW& other) = default;
    SStrW(LPCWSTR text) { Assign(text); }
    explicit SStrW(const SStrA& other) { Assign(other); }
    SStrW& operator=(const SStrW& other) { return Assign(other); }

    SStrW& Assign(const SStrW& other);
    SStrW& Assign(LPCWSTR text);
    SStrW& Assign(const SStrA& other);
    SStrW& Assign(LPCSTR text);
    SStrW& AssignN(LPCWSTR text, int32_t n);
    SStrW& AssignUntil(LPCWSTR text, WCHAR separator);
    // Up to nine pieces, the list closed by a null entry.
    SStrW& Append(LPCWSTR piece, ...);
    SStrW& AppendPath(LPCWSTR piece);
    SStrW& Format(LPCWSTR format, ...);
    WORD LastChar() const;
    SStrW& SetFromEnv(LPCWSTR name);
    SStrW& SetFromCurrentDir();
};

class SStrA : public sstr_detail::SStrBase<char> {
  public:
    SStrA() = default;
    // Counted like SStrW: a compiler-made copy would free one record twice.
    SStrA(const SStrA& other) = default;
    SStrA(LPCSTR text) { Assign(text); }
    explicit SStrA(const SStrW& other) { Assign(other); }
    explicit SStrA(LPCWSTR text) { Assign(text); }
    SStrA& operator=(const SStrA& other) { return Assign(other); }

    SStrA& Assign(const SStrA& other);
    SStrA& Assign(LPCSTR text);
    SStrA& Assign(const SStrW& other);
    SStrA& Assign(LPCWSTR text);
    SStrA& AssignN(LPCSTR text, int32_t n);
    // Up to nine pieces, the list closed by a null entry.
    SStrA& Append(LPCSTR piece, ...);
    SStrA& Format(LPCSTR format, ...);
};
