// Tests of src3/str.h.
#include "src3/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// The tests treat each string's SStrRec header as lying directly before its text, so stepping back
// one record from the text pointer reaches refs and capacity; this only makes sense for text an
// SStr handed out.
const SStrRec* RecordOf(const WCHAR* text) {
    return reinterpret_cast<const SStrRec*>(text) - 1;
}
const SStrRec* RecordOf(const char* text) {
    return reinterpret_cast<const SStrRec*>(text) - 1;
}

// Copies exactly Length() characters rather than stopping at a zero, so a wrong length or stray
// characters before the terminator show up in the comparison.
std::u16string W(const SStrW& s) {
    return std::u16string(s.Text(), static_cast<size_t>(s.Length()));
}
std::string A(const SStrA& s) {
    return std::string(s.Text(), static_cast<size_t>(s.Length()));
}

// A raw text in a block of exactly its own size, so that reading past its
// terminator is caught by the address sanitizer.
std::unique_ptr<WCHAR[]> Exact(std::u16string_view text) {
    // One extra element holds the terminator, so the block ends exactly after it.
    auto block = std::make_unique<WCHAR[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), block.get());
    block[text.size()] = 0;
    return block;
}

// Needs up to 256 round up to a power of two with a floor of 8 (1 gives 8, 9 gives 16, 129 gives
// 256); above 256 the need is returned unchanged (257 stays 257, 300 stays 300).
TEST(SStr, SizeClasses) {
    struct Case {
        int32_t needed, capacity;
    } cases[] = {{1, 8},    {8, 8},     {9, 16},    {16, 16},   {17, 32},   {33, 64},  {64, 64},
                 {65, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 257}, {300, 300}};
    for (const Case& c : cases)
        EXPECT_EQ(sstr_detail::CapacityFor(c.needed), c.capacity) << c.needed;
}

TEST(SStr, EmptyResultsShareTheEmptyRecordAndNeverTouchIt) {
    TempMachine machine;
    const WCHAR* emptyW = SStrW().Text();
    const char* emptyA = SStrA().Text();
    // The variable must be absent so that SetFromEnv finds nothing and takes the empty path.
    unsetenv("KESTRAND_UNSET_VARIABLE");

    SStrW fromRaw(u"");
    SStrW fromN;
    fromN.AssignN(u"abc", 0);
    SStrW fromEmptyNarrow(SStrA(""));
    SStrW fromEnv;
    fromEnv.SetFromEnv(u"KESTRAND_UNSET_VARIABLE");
    SStrA fromEmptyWide(SStrW(u""));
    for (const SStrW* s : {&fromRaw, &fromN, &fromEmptyNarrow, &fromEnv}) {
        EXPECT_EQ(s->Length(), 0);
        EXPECT_EQ(s->Text(), emptyW);
    }
    EXPECT_EQ(fromEmptyWide.Text(), emptyA);

    // Copies, assignments and releases of empty strings leave the shared
    // record exactly as it was (other threads share it).
    SStrW copy(fromRaw);
    SStrA copyA(fromEmptyWide);
    copy.Assign(fromN);
    copy.Release();
    // The shared empty record keeps refs and capacity at 0: no copy, Assign or Release of an empty
    // string counts it.
    EXPECT_EQ(RecordOf(emptyW)->refs, 0);
    EXPECT_EQ(RecordOf(emptyW)->capacity, 0);
    EXPECT_EQ(RecordOf(emptyA)->refs, 0);
}

TEST(SStr, AssignNAndAssignUntil) {
    struct Case {
        std::u16string_view text;
        int32_t n;
        std::u16string_view expected;
    } cases[] = {
        {u"abc", 2, u"ab"}, {u"abc", 3, u"abc"}, {u"abc", 50, u"abc"},
        {u"", 5, u""},      {u"abc", -1, u""},
    };
    // A count past the text stops at the terminator (50 on "abc" gives "abc"), and a negative
    // count gives the empty string; Exact makes any read past the terminator visible.
    for (const Case& c : cases) {
        auto raw = Exact(c.text);
        SStrW s(u"old text");
        s.AssignN(raw.get(), c.n);
        EXPECT_EQ(W(s), c.expected) << c.n;
        // Every result, the truncated ones included, must still end in a terminator.
        EXPECT_EQ(s.Text()[s.Length()], 0);
    }
    // A shorter raw text still gets a record of its own, holding nothing.
    SStrW shortText;
    shortText.AssignN(Exact(u"").get(), 5);
    // Unlike the zero count in the previous test, a positive count gives a pointer distinct from
    // the shared empty one, even though the text it holds is empty.
    EXPECT_NE(shortText.Text(), SStrW().Text());
    EXPECT_EQ(shortText.Length(), 0);

    struct UntilCase {
        std::u16string_view text;
        std::u16string_view expected;
    } untilCases[] = {
        {u"key=value", u"key"}, {u"=value", u""}, {u"novalue", u"novalue"}, {u"", u""}};
    // AssignUntil stops at the first stop character or at the terminator: "=value" gives "", and
    // "novalue" is kept whole.
    for (const UntilCase& c : untilCases) {
        SStrW s(u"previous");
        s.AssignUntil(Exact(c.text).get(), u'=');
        EXPECT_EQ(W(s), c.expected);
    }
}

TEST(SStr, AppendTakesNinePiecesAndRaisesOnTheTenth) {
    SStrW w(u"x");
    // Nine pieces followed by the nullptr end marker are accepted.
    w.Append(u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", nullptr);
    EXPECT_EQ(W(w), u"x123456789");
    try {
        w.Append(u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", nullptr);
        FAIL() << "no exception";
    } catch (const SExcept& e) {
        EXPECT_STREQ(e.module, "str");
        EXPECT_EQ(e.line, 514);
    }
    // The rejected call left the text as it was, so the count is checked before anything is
    // changed.
    EXPECT_EQ(W(w), u"x123456789");

    SStrA a("y");
    a.Append("1", "2", "3", "4", "5", "6", "7", "8", "9", nullptr);
    EXPECT_EQ(A(a), "y123456789");
    try {
        a.Append("a", "b", "c", "d", "e", "f", "g", "h", "i", "j", nullptr);
        FAIL() << "no exception";
    } catch (const SExcept& e) {
        EXPECT_STREQ(e.module, "str");
        EXPECT_EQ(e.line, 557);
    }
    EXPECT_EQ(A(a), "y123456789");
}

TEST(SStr, AppendOfNothingKeepsASharedRecordShared) {
    SStrW first(u"shared");
    SStrW second(first);
    second.Append(u"", u"", nullptr);
    second.Append(nullptr);
    // Appending only empty pieces, or none at all, keeps both strings on one record with refs 2
    // instead of splitting them.
    EXPECT_EQ(first.Text(), second.Text());
    EXPECT_EQ(RecordOf(first.Text())->refs, 2);
}

TEST(SStr, AppendGrowsAcrossSizeClassesKeepingTheText) {
    SStrA s;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        s.Append("0123456789", nullptr);
        expected += "0123456789";
        ASSERT_EQ(A(s), expected);
        // With 10 characters added per step, up to 400, the capacity always equals
        // CapacityFor(length + 1); at 130 characters that is CapacityFor(131), which is 256.
        ASSERT_EQ(RecordOf(s.Text())->capacity, sstr_detail::CapacityFor(s.Length() + 1));
    }
}

TEST(SStr, AppendPathPutsOneBackslashAtTheSeam) {
    struct Case {
        const char16_t* base;
        const char16_t* piece;
        std::u16string_view expected;
    } cases[] = {
        {u"C:\\dir", u"file", u"C:\\dir\\file"},
        {u"C:\\dir\\", u"\\file", u"C:\\dir\\file"},
        {u"C:\\dir\\", u"\\\\file", u"C:\\dir\\\\file"},
        {u"C:\\dir", u"\\file", u"C:\\dir\\file"},
        {u"", u"file", u"\\file"},
        {u"C:\\dir\\", u"file", u"C:\\dir\\file"},
        {u"C:\\dir", u"", u"C:\\dir\\"},
    };
    // Only one backslash from each side of the seam is merged: "dir\" plus "\\file" keeps the
    // piece's second backslash. An empty base gives "\file", and an empty piece still adds a
    // trailing backslash.
    for (const Case& c : cases) {
        SStrW s(c.base);
        s.AppendPath(c.piece);
        EXPECT_EQ(W(s), c.expected);
    }
}

TEST(SStr, LastChar) {
    EXPECT_EQ(SStrW().LastChar(), 0);
    EXPECT_EQ(SStrW(u"ab\\").LastChar(), '\\');
    // 0xFFFF comes back as 0xFFFF, not sign-extended, and an empty string gives 0.
    EXPECT_EQ(SStrW(u"\xFFFF").LastChar(), 0xFFFF);
}

TEST(SStr, FormatLengthsAndRecords) {
    struct Case {
        int length;
        int32_t capacity;
    } cases[] = {{0, 0},     {5, 8},     {127, 128}, {128, 257},
                 {256, 257}, {257, 513}, {300, 513}, {1500, 2049}};
    // Format sizes its records differently from Append: results up to 127 characters use the usual
    // classes (5 gives 8), while longer ones get 257 (for 128 and 256), 513 (for 257 and 300) or
    // 2049 (for 1500). Length 0 is skipped because it shares the empty record.
    for (const Case& c : cases) {
        std::u16string expectW(static_cast<size_t>(c.length), u'w');
        SStrW w(u"before");
        w.Format(u"%s", expectW.c_str());
        EXPECT_EQ(W(w), expectW);
        if (c.length > 0) {
            EXPECT_EQ(RecordOf(w.Text())->capacity, c.capacity) << c.length;
        }

        std::string expectA(static_cast<size_t>(c.length), 'a');
        SStrA a("before");
        a.Format("%s", expectA.c_str());
        EXPECT_EQ(A(a), expectA);
        if (c.length > 0) {
            EXPECT_EQ(RecordOf(a.Text())->capacity, c.capacity) << c.length;
        }
    }
    SStrA frame;
    // Zero padding and upper-case hex must pass through Format unchanged.
    frame.Format("[%02X][%02X][%02X]=", 0x33, 0, 0xCC);
    EXPECT_EQ(A(frame), "[33][00][CC]=");
    SStrW percent;
    percent.Format(u"%d%%", 42);
    EXPECT_EQ(W(percent), u"42%");
}

TEST(SStr, FormatMayReadItsOwnText) {
    // The long pass must not free the record an argument points into.
    SStrW w(std::u16string(200, u'x').c_str());
    // Both arguments point into w's current record, and the 401-character result is larger than
    // the 200-character source.
    w.Format(u"%s|%s", w.Text(), w.Text());
    EXPECT_EQ(W(w), std::u16string(200, u'x') + u"|" + std::u16string(200, u'x'));
    SStrA a(std::string(100, 'y').c_str());
    a.Format("%s%s", a.Text(), a.Text());
    EXPECT_EQ(A(a), std::string(200, 'y'));
}

TEST(SStr, SourcesInsideTheStringItself) {
    SStrW w(u"abcdefghij");
    w.Assign(w.Text() + 2);
    EXPECT_EQ(W(w), u"cdefghij");
    // Three pieces that are w's own text yield four copies, so every piece is read before the old
    // text can be overwritten.
    w.Append(w.Text(), w.Text(), w.Text(), nullptr);
    EXPECT_EQ(W(w), u"cdefghijcdefghijcdefghijcdefghij");
    w.AssignN(w.Text() + 1, 3);
    EXPECT_EQ(W(w), u"def");
    w.AssignUntil(w.Text(), u'f');
    EXPECT_EQ(W(w), u"de");
    w.AppendPath(w.Text());
    EXPECT_EQ(W(w), u"de\\de");
}

TEST(SStr, CopiesAreIndependentAndSelfAssignmentIsHarmless) {
    SStrW w(u"original");
    SStrW wCopy(w);
    EXPECT_EQ(w.Text(), wCopy.Text());
    // Appending to w moves it to its own record, leaving wCopy on the original text.
    w.Append(u"+", nullptr);
    EXPECT_EQ(W(wCopy), u"original");
    wCopy.Assign(u"changed");
    EXPECT_EQ(W(w), u"original+");
    // Assigned to itself through another name, as code that does not know it
    // holds the same object would.
    const SStrW& sameW = w;
    w = sameW;
    w.Assign(w);
    EXPECT_EQ(W(w), u"original+");

    // The narrow kind is counted too: copies share, and freeing both is safe.
    SStrA a("narrow");
    {
        SStrA aCopy(a);
        SStrA assigned;
        assigned = a;
        // a, aCopy and assigned all share one record at this point.
        EXPECT_EQ(RecordOf(a.Text())->refs, 3);
        assigned.Append("!", nullptr);
        EXPECT_EQ(A(a), "narrow");
        const SStrA& sameA = a;
        a = sameA;
    }
    // Once the block ends, only a still holds the record; assigned had already left it when it
    // appended.
    EXPECT_EQ(RecordOf(a.Text())->refs, 1);
    EXPECT_EQ(A(a), "narrow");
}

TEST(SStr, RewritingInTheSameSizeClassKeepsTheRecord) {
    SStrW w;
    w.Format(u"frame %d", 10);
    const WCHAR* record = w.Text();
    for (int i = 11; i < 100; ++i) {
        w.Format(u"frame %d", i);
        // A single owner whose record is large enough reformats in place, so the pointer stays the
        // same for every frame number from 11 to 99.
        ASSERT_EQ(w.Text(), record);
    }
    w.Assign(u"other words");
    EXPECT_EQ(w.Text(), record);
    // A string of 200 characters given 10 moves to a 16-character record.
    SStrA a(std::string(200, 'z').c_str());
    a.Assign("0123456789");
    EXPECT_EQ(RecordOf(a.Text())->capacity, 16);
}

TEST(SStr, ConversionsGoThroughTheOemCodePage) {
    TempMachine machine;  // 0409: OEM code page 437
    SStrA narrow(u"caf\u00e9 \u2591");
    EXPECT_EQ(A(narrow), "caf\x82 \xb0");
    SStrW back(narrow);
    // Converting back to wide restores the original text, including the non-ASCII characters.
    EXPECT_EQ(W(back), u"caf\u00e9 \u2591");
    // A character the code page cannot hold becomes the default character.
    SStrA lossy(u"\u4e2d");
    EXPECT_EQ(A(lossy), "?");
}

TEST(SStr, InvalidDoubleByteTextConvertsWithoutOverrun) {
    TempMachine machine(testing_support::FamilyNt(0x0411));  // code page 932
    struct Case {
        std::string bytes;
    } cases[] = {{"\x82"}, {"ab\x82"}, {"\x82\xa0\x82"}, {"\xff\xfe"}, {std::string("a\0b", 3)}};
    for (const Case& c : cases) {
        SStrA raw;
        raw.AssignN(c.bytes.c_str(), static_cast<int32_t>(c.bytes.size()));
        SStrW wide(raw);
        EXPECT_EQ(wide.Text()[wide.Length()], 0);
        EXPECT_LE(wide.Length(), raw.Length());
        SStrA again(wide);
        EXPECT_EQ(again.Text()[again.Length()], 0);
    }
    SStrA japanese(u"\u3042\u3044");
    EXPECT_EQ(A(japanese), "\x82\xa0\x82\xa2");
}

TEST(SStr, EnvironmentAndCurrentFolder) {
    TempMachine machine;
    setenv("KESTRAND_TEST_VALUE", "some value", 1);
    SStrW value(u"old");
    // A lower-case name finds the upper-case variable.
    value.SetFromEnv(u"kestrand_test_value");
    EXPECT_EQ(W(value), u"some value");
    setenv("KESTRAND_TEST_VALUE", "", 1);
    value.SetFromEnv(u"KESTRAND_TEST_VALUE");
    // A variable set to an empty value gives length 0.
    EXPECT_EQ(value.Length(), 0);
    unsetenv("KESTRAND_TEST_VALUE");

    SStrW folder;
    folder.SetFromCurrentDir();
    WCHAR expected[1024];
    DWORD n = GetCurrentDirectoryW(1024, expected);
    ASSERT_GT(n, 0u);
    // n is the count of characters without the terminator, which is the length folder must have.
    EXPECT_EQ(W(folder), std::u16string(expected, n));
}

TEST(SStr, FailedQueriesOnThe9xFamilyLeaveTheEmptyString) {
    TempMachine machine(testing_support::Family9x());
    setenv("KESTRAND_TEST_VALUE", "x", 1);
    SStrW value(u"old");
    // On this family both queries fail: "old" is replaced by the empty string, and the shared
    // empty record's count is still 0.
    value.SetFromEnv(u"KESTRAND_TEST_VALUE");
    EXPECT_EQ(value.Length(), 0);
    SStrW folder(u"old");
    folder.SetFromCurrentDir();
    EXPECT_EQ(folder.Length(), 0);
    EXPECT_EQ(RecordOf(SStrW().Text())->refs, 0);
    unsetenv("KESTRAND_TEST_VALUE");
}

}  // namespace
