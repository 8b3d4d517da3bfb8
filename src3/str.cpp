// Implements str.h.
#include "src3/str.h"

#include <cstring>
#include <new>

namespace {

// Counts units up to the terminator and gives 0 for a null text, which is how the Assign and
// Append paths treat a null source as empty.
template <class C>
int32_t RawLength(const C* text) {
    int32_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

}  // namespace

namespace sstr_detail {

namespace {

// A record with room for one character, for the shared empty texts. They are
// constant: the empty record is shared by every thread, so nothing may write
// to it, its count included.
template <class C>
struct EmptyRecord {
    SStrRec header;
    C text[1];
};
// All zero: capacity 0, count 0, length 0 and a lone terminator. AddRef and Drop find this record
// by address and skip it, so its count is never written.
const EmptyRecord<WCHAR> emptyWide = {{0, 0, 0}, {0}};
const EmptyRecord<char> emptyNarrow = {{0, 0, 0}, {0}};

// Above this a format request would not fit a record's 32-bit capacity.
constexpr int32_t MAX_FORMAT_REQUEST = 1 << 29;

}  // namespace

// APPEND_LINE is the line value that AppendList raises in SExcept for a tenth piece. FormatList
// relies on the counted formatter giving a negative result when the output does not fit `count`,
// and on it writing no terminator when the output fills `count` exactly.
template <>
struct Traits<WCHAR> {
    static constexpr int32_t APPEND_LINE = 514;
    static const EmptyRecord<WCHAR>& Empty() { return emptyWide; }
    static int VFormat(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
        return _vsnwprintf(buffer, count, format, args);
    }
};

template <>
struct Traits<char> {
    static constexpr int32_t APPEND_LINE = 557;
    static const EmptyRecord<char>& Empty() { return emptyNarrow; }
    static int VFormat(char* buffer, size_t count, const char* format, va_list args) {
        return _vsnprintf(buffer, count, format, args);
    }
};

// Example: needed 9 gives 16, needed 1 gives 8, needed 256 gives 256 and needed 257 gives exactly
// 257. Reserve passes n + 1, so a capacity of 8 holds up to seven characters.
int32_t CapacityFor(int32_t needed) {
    if (needed > 256)
        return needed;
    int32_t cap = 8;
    while (cap < needed)
        cap *= 2;
    return cap;
}

// The constness is cast away only so the text can sit in text_. Nothing may write through it,
// which is why Reserve's callers write nothing when n <= 0.
template <class C>
C* SStrBase<C>::EmptyText() {
    return const_cast<C*>(Traits<C>::Empty().text);
}

template <class C>
void SStrBase<C>::AddRef() {
    if (text_ != EmptyText())
        ++Header()->refs;
}

// The block came from ::operator new in Allocate, so plain ::operator delete matches it. A record
// is freed when its last string lets go.
template <class C>
void SStrBase<C>::Drop(SStrRec* rec) {
    if (rec == &Traits<C>::Empty().header)
        return;
    if (--rec->refs == 0)
        ::operator delete(rec);
}

// One block holds the header and `capacity` units, the terminator's included. The record starts
// with one reference, length 0 and an empty text; the caller must Adopt it or free it.
template <class C>
SStrRec* SStrBase<C>::Allocate(int32_t capacity) {
    void* block = ::operator new(sizeof(SStrRec) + static_cast<size_t>(capacity) * sizeof(C));
    SStrRec* rec = static_cast<SStrRec*>(block);
    rec->capacity = capacity;
    rec->refs = 1;
    rec->length = 0;
    rec->Chars<C>()[0] = 0;
    return rec;
}

// Header() is derived from text_, so the old header is taken before text_ moves. It is dropped
// after the switch, and the reference `rec` got from Allocate passes to this string.
template <class C>
void SStrBase<C>::Adopt(SStrRec* rec) {
    SStrRec* old = Header();
    text_ = rec->Chars<C>();
    Drop(old);
}

// True when p lies in [text_, text_ + capacity), compared in bytes. The empty text never aliases,
// since it has no record of its own to lose.
template <class C>
bool SStrBase<C>::Aliases(const C* p) const {
    if (!p || text_ == EmptyText())
        return false;
    // Compared as addresses: the source may be any text at all.
    auto at = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(text_);
    return at >= begin && at < begin + static_cast<uintptr_t>(Header()->capacity) * sizeof(C);
}

template <class C>
void SStrBase<C>::Release() {
    if (text_ == EmptyText())
        return;
    SStrRec* old = Header();
    text_ = EmptyText();
    Drop(old);
}

// Only a record that this string holds alone and that already has the exact size class is kept,
// with its old length and text left for the caller to overwrite. A bigger record is not reused for
// a smaller need. Example: n = 20 asks CapacityFor(21) = 32. With keep, the new record gets the
// old characters, cut to cap - 1.
template <class C>
SStrRec* SStrBase<C>::Reserve(int32_t n, bool keep) {
    if (n <= 0) {
        Release();
        return Header();
    }
    // At INT32_MAX, n + 1 would overflow int32_t, so that size is refused before CapacityFor sees
    // it.
    if (n == INT32_MAX)
        throw std::bad_alloc();
    const int32_t cap = CapacityFor(n + 1);
    SStrRec* old = Header();
    if (text_ != EmptyText() && old->capacity == cap && old->refs == 1)
        return old;
    SStrRec* rec = Allocate(cap);
    if (keep) {
        int32_t k = old->length < cap ? old->length : cap - 1;
        std::memcpy(rec->Chars<C>(), text_, static_cast<size_t>(k) * sizeof(C));
        rec->Chars<C>()[k] = 0;
        rec->length = k;
    }
    Adopt(rec);
    return rec;
}

// Without the self check, Release would empty `other` too and the string would end up empty. When
// two strings share one record, `other` still holds a count, so Release does not free it.
template <class C>
void SStrBase<C>::AssignShared(const SStrBase& other) {
    if (this == &other)
        return;
    Release();
    text_ = other.text_;
    AddRef();
}

// When text points into this record, `source` holds a second count on it. That keeps the record
// alive through Reserve, and because it is shared, Reserve allocates a new one, so the copy never
// overlaps itself. Example: s.Assign(s.Text() + 2) on "abcd" gives "cd".
template <class C>
void SStrBase<C>::AssignRaw(const C* text) {
    SStrBase source;
    if (Aliases(text))
        source.AssignShared(*this);
    const int32_t n = RawLength(text);
    SStrRec* rec = Reserve(n, false);
    if (n == 0)
        return;
    std::memcpy(rec->Chars<C>(), text, static_cast<size_t>(n) * sizeof(C));
    rec->Chars<C>()[n] = 0;
    rec->length = n;
}

// Example: "ab" with n = 5 reserves capacity 8, writes 'a', 'b' and zeros up to index 5, and sets
// length 2. Aliasing is handled as in AssignRaw, and n <= 0 leaves the empty string.
template <class C>
void SStrBase<C>::AssignCount(const C* text, int32_t n) {
    SStrBase source;
    if (Aliases(text))
        source.AssignShared(*this);
    SStrRec* rec = Reserve(n, false);
    if (n <= 0)
        return;
    // Never read past the raw text's terminator: the rest is zero-filled.
    C* chars = rec->Chars<C>();
    int32_t copied = 0;
    if (text)
        while (copied < n && text[copied]) {
            chars[copied] = text[copied];
            ++copied;
        }
    for (int32_t i = copied; i <= n; ++i)
        chars[i] = 0;
    rec->length = copied;
}

// A tenth non-null piece raises before anything is appended, so the string is left as it was.
template <class C>
void SStrBase<C>::AppendList(const C* first, va_list rest) {
    const C* pieces[9];
    int count = 0;
    for (const C* piece = first; piece; piece = va_arg(rest, const C*)) {
        if (count == 9)
            throw SExcept{"str", Traits<C>::APPEND_LINE};
        pieces[count++] = piece;
    }
    AppendPieces(pieces, count);
}

// All lengths are measured before any change, so a piece that is this string's own text is
// appended as it stood at the call. The total is summed in 64 bits so that it and the current
// length can be checked against INT32_MAX before 32-bit addition.
template <class C>
void SStrBase<C>::AppendPieces(const C* const* pieces, int count) {
    int32_t lengths[9];
    int64_t total = 0;
    bool aliased = false;
    for (int i = 0; i < count; ++i) {
        lengths[i] = RawLength(pieces[i]);
        total += lengths[i];
        aliased = aliased || Aliases(pieces[i]);
    }
    // With nothing to add, the record is left as it is, even when it is shared.
    if (total == 0)
        return;
    if (total + Length() >= INT32_MAX)
        throw std::bad_alloc();
    // While `source` counts the record, Reserve can neither free nor reuse it, so aliased pieces
    // are read from the old characters.
    SStrBase source;
    if (aliased)
        source.AssignShared(*this);
    // Example: "ab" plus "cd" and "e" reserves 5 with keep. That gives capacity 8 holding "ab"
    // with length 2, and the pieces follow at offsets 2 and 4.
    SStrRec* rec = Reserve(Length() + static_cast<int32_t>(total), true);
    C* chars = rec->Chars<C>();
    for (int i = 0; i < count; ++i) {
        std::memcpy(chars + rec->length, pieces[i], static_cast<size_t>(lengths[i]) * sizeof(C));
        rec->length += lengths[i];
    }
    chars[rec->length] = 0;
}

template <class C>
void SStrBase<C>::FormatList(const C* format, va_list args) {
    // Each pass formats from its own copy of the list, and the old record is
    // let go only after formatting: an argument may be this string's text.
    C local[128];
    local[127] = 0;
    va_list pass;
    va_copy(pass, args);
    // Output of up to 127 units lands here and is copied into a record sized for it; a result of 0
    // leaves the empty record. A negative result hands the work to the loop below.
    int r = Traits<C>::VFormat(local, 127, format, pass);
    va_end(pass);
    if (r >= 0) {
        SStrRec* rec = Reserve(r, false);
        if (r > 0) {
            std::memcpy(rec->Chars<C>(), local, static_cast<size_t>(r) * sizeof(C));
            rec->Chars<C>()[r] = 0;
            rec->length = r;
        }
        return;
    }
    // Doubles from 256 until the output fits. Each try gets its own record of request + 1 units,
    // with the last unit zeroed for output that fills `request` exactly. Example: a 300-unit
    // output fails at 256 and fits at 512, giving capacity 513 and length 300. Past 1 << 29 the
    // request raises std::bad_alloc.
    for (int32_t request = 256;; request *= 2) {
        if (request > MAX_FORMAT_REQUEST)
            throw std::bad_alloc();
        SStrRec* rec = Allocate(request + 1);
        C* chars = rec->Chars<C>();
        chars[request] = 0;
        va_copy(pass, args);
        r = Traits<C>::VFormat(chars, static_cast<size_t>(request), format, pass);
        va_end(pass);
        if (r < 0) {
            ::operator delete(rec);
            continue;
        }
        chars[r] = 0;
        rec->length = r;
        Adopt(rec);
        return;
    }
}

// The member templates are defined only in this file, so both widths are instantiated here for
// SStrW and SStrA.
template class SStrBase<WCHAR>;
template class SStrBase<char>;

}  // namespace sstr_detail

// ---- SStrW ----

namespace {

// Ends a variable argument list on every way out, an exception included.
class VaListEnd {
  public:
    // Holds the caller's list by reference. The destructor runs va_end even when AppendList raises
    // SExcept or std::bad_alloc.
    explicit VaListEnd(va_list& args) : args_(args) {}
    ~VaListEnd() { va_end(args_); }

  private:
    va_list& args_;
};

// The other kind's text converted through the OEM code page; a failed or empty
// conversion leaves the empty string.
template <class Char, class Target, class Source, class Convert>
void AssignConverted(Target& target, const Source* text, int32_t n, Convert convert) {
    if (n <= 0 || !text) {
        target.Release();
        return;
    }
    int size = convert(text, n, nullptr, 0);
    SStrRec* rec = target.Reserve(size, false);
    if (size <= 0)
        return;
    int done = convert(text, n, rec->template Chars<Char>(), size);
    if (done <= 0) {
        target.Release();
        return;
    }
    rec->template Chars<Char>()[done] = 0;
    rec->length = done;
}

int ToWide(LPCSTR text, int n, LPWSTR out, int size) {
    return MultiByteToWideChar(CP_OEMCP, 0, text, n, out, size);
}

int ToNarrow(LPCWSTR text, int n, LPSTR out, int size) {
    return WideCharToMultiByte(CP_OEMCP, 0, text, n, out, size, nullptr, nullptr);
}

}  // namespace

SStrW& SStrW::Assign(const SStrW& other) {
    AssignShared(other);
    return *this;
}

SStrW& SStrW::Assign(LPCWSTR text) {
    AssignRaw(text);
    return *this;
}

// Only other.Length() bytes are converted, so the stored length, not a terminator search, bounds
// the source.
SStrW& SStrW::Assign(const SStrA& other) {
    AssignConverted<WCHAR>(*this, other.Text(), other.Length(), ToWide);
    return *this;
}

SStrW& SStrW::Assign(LPCSTR text) {
    AssignConverted<WCHAR>(*this, text, RawLength(text), ToWide);
    return *this;
}

SStrW& SStrW::AssignN(LPCWSTR text, int32_t n) {
    AssignCount(text, n);
    return *this;
}

// Example: "abc;def" with ';' gives "abc". With no separator the whole text is taken, and a null
// text gives the empty string.
SStrW& SStrW::AssignUntil(LPCWSTR text, WCHAR separator) {
    int32_t n = 0;
    if (text)
        while (text[n] && text[n] != separator)
            ++n;
    AssignCount(text, n);
    return *this;
}

SStrW& SStrW::Append(LPCWSTR piece, ...) {
    va_list rest;
    va_start(rest, piece);
    VaListEnd end(rest);
    AppendList(piece, rest);
    return *this;
}

// Adds a backslash when neither side has one at the seam, and drops the piece's first one when
// both do: "C:\a" + "b" and "C:\a\" + "\b" both give "C:\a\b". An empty piece after "C:\a" adds
// the backslash alone. A null piece changes nothing.
SStrW& SStrW::AppendPath(LPCWSTR piece) {
    static const WCHAR backslash[] = u"\\";
    if (!piece)
        return *this;
    if (LastChar() == '\\') {
        if (piece[0] == '\\')
            ++piece;
        AppendPieces(&piece, 1);
    } else if (piece[0] == '\\') {
        AppendPieces(&piece, 1);
    } else {
        const WCHAR* pieces[] = {backslash, piece};
        AppendPieces(pieces, 2);
    }
    return *this;
}

SStrW& SStrW::Format(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    FormatList(format, args);
    return *this;
}

WORD SStrW::LastChar() const {
    int32_t n = Length();
    return n == 0 ? 0 : static_cast<WORD>(Text()[n - 1]);
}

namespace {

// Fills `target` from a query that answers the size needed (terminator
// included) for a null buffer and the length written otherwise. The length is
// taken from the call that filled the text, and a value that grew between the
// two calls is asked for again, so a failure or a race never leaves a length
// the record does not hold.
template <class Query>
void FillFromQuery(SStrW& target, Query query) {
    // Example: a variable holding "hello" answers 6 to the measure. Reserve(5) gives capacity 8,
    // and the fill answers 5, below 6, so the length becomes 5. An answer of size or more means
    // the value grew, so the measure is repeated, up to eight times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = query(nullptr, 0);
        // Zero is a failure and one is a value holding only its terminator. Both end on the empty
        // string, as does a size beyond int32_t.
        if (size <= 1 || size > static_cast<DWORD>(INT32_MAX))
            break;
        SStrRec* rec = target.Reserve(static_cast<int32_t>(size - 1), false);
        WCHAR* chars = rec->Chars<WCHAR>();
        DWORD got = query(chars, size);
        if (got == 0)
            break;
        if (got < size) {
            chars[got] = 0;
            rec->length = static_cast<int32_t>(got);
            return;
        }
    }
    // Reached on failure or after eight growths in a row; the string is emptied rather than left
    // with a partial text.
    target.Release();
}

}  // namespace

SStrW& SStrW::SetFromEnv(LPCWSTR name) {
    FillFromQuery(*this, [name](LPWSTR buffer, DWORD size) {
        return GetEnvironmentVariableW(name, buffer, size);
    });
    return *this;
}

// GetCurrentDirectoryW takes the size before the buffer, so the lambda reorders the arguments to
// match the query.
SStrW& SStrW::SetFromCurrentDir() {
    FillFromQuery(*this,
                  [](LPWSTR buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    return *this;
}

// ---- SStrA ----

SStrA& SStrA::Assign(const SStrA& other) {
    AssignShared(other);
    return *this;
}

SStrA& SStrA::Assign(LPCSTR text) {
    AssignRaw(text);
    return *this;
}

SStrA& SStrA::Assign(const SStrW& other) {
    AssignConverted<char>(*this, other.Text(), other.Length(), ToNarrow);
    return *this;
}

SStrA& SStrA::Assign(LPCWSTR text) {
    AssignConverted<char>(*this, text, RawLength(text), ToNarrow);
    return *this;
}

SStrA& SStrA::AssignN(LPCSTR text, int32_t n) {
    AssignCount(text, n);
    return *this;
}

SStrA& SStrA::Append(LPCSTR piece, ...) {
    va_list rest;
    va_start(rest, piece);
    VaListEnd end(rest);
    AppendList(piece, rest);
    return *this;
}

SStrA& SStrA::Format(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    FormatList(format, args);
    return *this;
}
