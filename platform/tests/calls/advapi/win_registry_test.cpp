// Tests of platform/calls/advapi/win_registry.h.
#include "platform/calls/advapi/win_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "tests/support/temp_machine.h"

// Declared for posix_spawn in Writer, which passes the test's own environment to each
// registry_writer process it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::Family9x;
using testing_support::FamilyNt;
using testing_support::TempMachine;

// The bytes of a wide text with its terminator, as the NT family stores it.
std::string WideBytes(std::u16string_view text) {
    std::string out;
    // Each UTF-16 unit goes out low byte first, so u"12345" gives 1,0,2,0,…,5,0 and then the
    // terminator, 12 bytes in all, which is the size QueryBuffersAndSizes expects.
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    // Two zero bytes make one UTF-16 terminator unit, counted in the data like the rest.
    out.append(2, '\0');
    return out;
}

// On a failed read the failure is recorded but not fatal, and the empty string comes back, so the
// caller's comparison fails visibly and the test goes on.
std::string ReadFile(const fs::path& file) {
    layer::Result<std::string> text = layer::ReadWholeFile(file);
    EXPECT_TRUE(text) << text.status().text();
    return text.value_or("");
}

// A fatal assertion in a void helper returns only from the helper, so the calling test continues
// after a failed write and fails at its next check.
void WriteFile(const fs::path& file, std::string_view text) {
    ASSERT_TRUE(layer::WriteFileAtomically(file, text, layer::Durability::kFlushed));
}

// A key created for a test, closed at the end.
struct Key {
    // Null until a Reg*Key call fills it; the destructor closes only a non-null handle, so a
    // failed open or create leaves nothing to close.
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

// rc and type start at values no successful query returns here, so a query that never ran or never
// set them shows up in a comparison.
struct Queried {
    LONG rc = -1;
    DWORD type = 0xFFFF;
    std::string data;
};

// Two calls: the first, with no buffer, learns the size; the second reads into a buffer of exactly
// that size. A failing first call returns its code with empty data.
Queried QueryW(HKEY key, const char16_t* name) {
    Queried q;
    DWORD size = 0;
    q.rc = RegQueryValueExW(key, name, nullptr, &q.type, nullptr, &size);
    if (q.rc != ERROR_SUCCESS)
        return q;
    q.data.assign(size, '\0');
    q.rc = RegQueryValueExW(key, name, nullptr, &q.type, reinterpret_cast<BYTE*>(q.data.data()),
                            &size);
    // Cut to the size the second call reports, in case that differs from the first.
    q.data.resize(size);
    return q;
}

// The narrow twin of QueryW. On the NT family the size it reports is that of the converted narrow
// text, so it can differ from QueryW's size for the same value.
Queried QueryA(HKEY key, const char* name) {
    Queried q;
    DWORD size = 0;
    q.rc = RegQueryValueExA(key, name, nullptr, &q.type, nullptr, &size);
    if (q.rc != ERROR_SUCCESS)
        return q;
    q.data.assign(size, '\0');
    q.rc = RegQueryValueExA(key, name, nullptr, &q.type, reinterpret_cast<BYTE*>(q.data.data()),
                            &size);
    q.data.resize(size);
    return q;
}

// The bytes go in exactly as given, terminator included; the size is the view's length, so
// embedded zero bytes in multi-strings are kept.
LONG SetW(HKEY key, const char16_t* name, DWORD type, std::string_view bytes) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

LONG SetA(HKEY key, const char* name, DWORD type, std::string_view bytes) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// The four bytes of v in the host's byte order, which is how a REG_DWORD value's data is compared
// in these tests.
std::string Dword(DWORD v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// ---- the calls ----

TEST(RegistryCalls, NamesIgnoreCaseAndKeepTheirCase) {
    // Created with one spelling, then opened, read and written with others; the stored key and
    // value keep the spelling they were made with.
    TempMachine machine;
    Key created;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\Kestrand\\MixedCase", &created.h),
              ERROR_SUCCESS);
    ASSERT_EQ(SetW(created.h, u"ValueName", REG_SZ, WideBytes(u"x")), ERROR_SUCCESS);

    Key opened;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "SOFTWARE\\kestrand\\MIXEDcase", &opened.h),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryW(opened.h, u"VALUENAME").data, WideBytes(u"x"));
    // Writing through another spelling changes the one value, keeping its name.
    ASSERT_EQ(SetA(opened.h, "valuename", REG_SZ, std::string("y\0", 2)), ERROR_SUCCESS);

    // The store is read back from the machine's folder, apart from the calls, to see what was
    // actually kept.
    layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(machine.Folder());
    ASSERT_TRUE(read) << read.status().text();
    const layer::RegistrySnapshot& tree = *read;
    // Every path part is spelled differently from how it was created, so Find must compare names
    // regardless of case to succeed.
    const layer::RegistryKey* key =
        tree->Find({"HKEY_CURRENT_USER", "software", "KESTRAND", "mixedcase"});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, "MixedCase");
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values.begin()->second.name, "ValueName");
    // The narrow write of "y" with its terminator was kept as the wide bytes of "y", and the
    // value's name stayed as first created.
    EXPECT_EQ(key->values.begin()->second.data, WideBytes(u"y"));

    char name[32];
    Key software;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"software\\kestrand", &software.h), ERROR_SUCCESS);
    // Enumeration gives the subkey's stored name, not the spelling used to open its parent.
    ASSERT_EQ(RegEnumKeyA(software.h, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "MixedCase");
}

TEST(RegistryCalls, MissingKeyMissingValueAndDeletedKey) {
    TempMachine machine;
    // A non-null dummy, so the check below shows that the failed open cleared the out handle.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Nowhere", &key), ERROR_FILE_NOT_FOUND);

    Key k;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(k.h, u"absent").rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryA(k.h, "absent").rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(k.h, u"absent"), ERROR_FILE_NOT_FOUND);

    // A handle names its key by path: deleted under it, then created again.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand"), ERROR_SUCCESS);
    // The handle still names the deleted path, so calls through it report ERROR_KEY_DELETED rather
    // than not found.
    EXPECT_EQ(QueryW(k.h, u"absent").rc, ERROR_KEY_DELETED);
    EXPECT_EQ(SetW(k.h, u"v", REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
    Key again;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kestrand", &again.h), ERROR_SUCCESS);
    // Once the path exists again, the old handle reaches the new key: a value set through k is
    // read back through again.
    EXPECT_EQ(SetW(k.h, u"v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(again.h, u"v").data, Dword(1));
}

TEST(RegistryCalls, CreateMakesThePathAndOpensAnExistingKeyUnchanged) {
    TempMachine machine;
    Key deep;
    // One create makes all four levels; the loop at the end checks that the missing parents were
    // made too.
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\A\\B\\C", &deep.h), ERROR_SUCCESS);
    ASSERT_EQ(SetW(deep.h, u"", REG_SZ, WideBytes(u"kept")), ERROR_SUCCESS);
    // The store file's bytes before the second create, used to show that creating a key that
    // already exists writes nothing.
    const std::string before = ReadFile(machine.Paths().RegistryFile());
    Key same;
    // The same path in other case must open the existing key, which is why the default value set
    // above is found.
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"software\\a\\b\\c", &same.h), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(same.h, nullptr).data, WideBytes(u"kept"));
    EXPECT_EQ(ReadFile(machine.Paths().RegistryFile()), before);  // nothing rewritten
    for (const char16_t* path : {u"Software\\A", u"Software\\A\\B"}) {
        Key k;
        EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, path, &k.h), ERROR_SUCCESS);
    }
}

TEST(RegistryCalls, DefaultValueByNullOrEmptyName) {
    TempMachine machine;
    Key k;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u".kst", &k.h), ERROR_SUCCESS);
    // A null name sets the key's default value; an empty name, wide or narrow, reaches the same
    // value.
    ASSERT_EQ(SetW(k.h, nullptr, REG_SZ, WideBytes(u"doc")), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(k.h, u"").data, WideBytes(u"doc"));
    // The narrow read gives the text back narrow: "doc" and one zero byte, 4 bytes against the 8
    // stored wide.
    EXPECT_EQ(QueryA(k.h, nullptr).data, std::string("doc\0", 4));
    ASSERT_EQ(RegDeleteValueA(k.h, ""), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(k.h, nullptr).rc, ERROR_FILE_NOT_FOUND);
}

TEST(RegistryCalls, QueryBuffersAndSizes) {
    TempMachine machine;
    Key k;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_SUCCESS);
    const std::string value = WideBytes(u"12345");  // 12 bytes
    ASSERT_EQ(SetW(k.h, u"v", REG_EXPAND_SZ, value), ERROR_SUCCESS);

    // buffer says whether a buffer is passed and size is the size going in; rc and sizeAfter are
    // the expected code and size coming out; copied says whether the data lands in buf.
    struct Case {
        const char* what;
        bool buffer;
        DWORD size;
        LONG rc;
        DWORD sizeAfter;
        bool copied;
    } cases[] = {
        {"size only", false, 0, ERROR_SUCCESS, 12, false},
        {"size only, any size given", false, 3, ERROR_SUCCESS, 12, false},
        {"empty buffer", true, 0, ERROR_MORE_DATA, 12, false},
        {"one byte short", true, 11, ERROR_MORE_DATA, 12, false},
        {"exact", true, 12, ERROR_SUCCESS, 12, true},
        {"larger", true, 40, ERROR_SUCCESS, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BYTE buf[48];
        // Every byte is set to 0xAB, so any byte the call writes shows up in the check below.
        std::memset(buf, 0xAB, sizeof buf);
        DWORD size = c.size, type = 0;
        // In every case the size out is the value's full 12 bytes and the type is reported, even
        // when the buffer is too small.
        EXPECT_EQ(RegQueryValueExW(k.h, u"v", nullptr, &type, c.buffer ? buf : nullptr, &size),
                  c.rc);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
        if (c.copied) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), value);
        }
        // Never a byte past what the caller said it had (and nothing at all
        // when it is too small).
        size_t untouchedFrom = c.copied ? c.sizeAfter : 0;
        for (size_t i = untouchedFrom; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0xAB) << "byte " << i;
    }
    DWORD type = 0;
    // With neither a buffer nor a size the call still succeeds and reports the type.
    EXPECT_EQ(RegQueryValueExW(k.h, u"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    BYTE buf[4];
    // A buffer without a size pointer is refused outright.
    EXPECT_EQ(RegQueryValueExW(k.h, u"v", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    // The narrow size is the converted one, terminator included.
    DWORD size = 2;
    // Narrow, the value is 5 characters plus a terminator, 6 bytes against the 12 stored wide; 2
    // is too few, so the call asks for more and gives the needed size.
    EXPECT_EQ(RegQueryValueExA(k.h, "v", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
}

TEST(RegistryCalls, NarrowAndWideCrossReadsOnNt) {
    TempMachine machine(FamilyNt(0x0409));  // ANSI code page 1252
    Key k;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_SUCCESS);
    // narrowWrite picks SetA or SetW for written; stored is what QueryW returns and what the file
    // keeps; narrowRead is what QueryA returns.
    struct Case {
        const char* what;
        bool narrowWrite;
        DWORD type;
        std::string written;
        std::string stored;  // and what a wide read returns
        std::string narrowRead;
    } cases[] = {
        {"narrow text is stored wide", true, REG_SZ, std::string("1\0", 2), WideBytes(u"1"),
         std::string("1\0", 2)},
        {"ANSI code page on the way in", true, REG_SZ, std::string("caf\xE9\0", 5),
         WideBytes(u"caf\u00e9"), std::string("caf\xE9\0", 5)},
        {"ANSI code page on the way out", false, REG_EXPAND_SZ, WideBytes(u"%A%\u00fc\u65e5"),
         WideBytes(u"%A%\u00fc\u65e5"), std::string("%A%\xFC?\0", 6)},
        {"multi-string", true, REG_MULTI_SZ, std::string("a\0bc\0\0", 6),
         std::string("a\0\0\0b\0c\0\0\0\0\0", 12), std::string("a\0bc\0\0", 6)},
        {"binary is never converted", true, REG_BINARY, std::string("\xE9\0\x01", 3),
         std::string("\xE9\0\x01", 3), std::string("\xE9\0\x01", 3)},
        {"dword is never converted", false, REG_DWORD, Dword(0x0409), Dword(0x0409), Dword(0x0409)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LONG rc =
            c.narrowWrite ? SetA(k.h, "v", c.type, c.written) : SetW(k.h, u"v", c.type, c.written);
        ASSERT_EQ(rc, ERROR_SUCCESS);
        // Each case overwrites the same value v, so the type and data read come from the case just
        // written.
        Queried w = QueryW(k.h, u"v");
        EXPECT_EQ(w.rc, ERROR_SUCCESS);
        EXPECT_EQ(w.type, c.type);
        EXPECT_EQ(w.data, c.stored);
        Queried a = QueryA(k.h, "v");
        EXPECT_EQ(a.rc, ERROR_SUCCESS);
        EXPECT_EQ(a.data, c.narrowRead);
    }
    // Narrow names go through the ANSI code page too, and are kept as UTF-8.
    ASSERT_EQ(SetA(k.h, "Gr\xFC\xDF", REG_DWORD, Dword(5)), ERROR_SUCCESS);
    // The wide name differs from the narrow one only in the case of its ASCII letters; the two
    // converted non-ASCII letters are given as they are.
    EXPECT_EQ(QueryW(k.h, u"GR\u00fc\u00df").data, Dword(5));
    // Searched in the store file's own text, where a value record starts with the word value, a
    // tab, the name and another tab.
    EXPECT_NE(ReadFile(machine.Paths().RegistryFile()).find("value\tGr\u00fc\u00df\t"),
              std::string::npos);
}

TEST(RegistryCalls, NineXFamilyHasOnlyTheNarrowCalls) {
    TempMachine machine(Family9x(0x0407));
    // Non-null dummy: after the failed opens below, the check shows the out handle was cleared.
    HKEY key = reinterpret_cast<HKEY>(1);
    WCHAR name[16];
    BYTE data[4] = {};
    DWORD size = sizeof data;
    struct Case {
        const char* call;
        LONG rc;
    } cases[] = {
        {"RegOpenKeyW", RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software", &key)},
        {"RegCreateKeyW", RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\New", &key)},
        {"RegQueryValueExW",
         RegQueryValueExW(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, data, &size)},
        {"RegSetValueExW", RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_BINARY, data, 1)},
        {"RegEnumKeyW", RegEnumKeyW(HKEY_LOCAL_MACHINE, 0, name, 16)},
        {"RegDeleteValueW", RegDeleteValueW(HKEY_LOCAL_MACHINE, u"v")},
        {"RegDeleteKeyW", RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rc, ERROR_CALL_NOT_IMPLEMENTED) << c.call;
    // The wide calls all ran while the array was being built, before any check, so key was last
    // written by a failed call.
    EXPECT_EQ(key, nullptr);
    // Nothing was created by the failed calls.
    Key k;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\New", &k.h), ERROR_FILE_NOT_FOUND);

    // The narrow calls store the bytes as given and read them back as they are.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kestrand", &k.h), ERROR_SUCCESS);
    const std::string oemText("Gr\x81\xE1\0", 5);  // "Grüß" in code page 850
    // Stored as given, with no code page conversion on this family, so the same five bytes come
    // back from the call and from the file.
    ASSERT_EQ(SetA(k.h, "v", REG_SZ, oemText), ERROR_SUCCESS);
    Queried a = QueryA(k.h, "v");
    EXPECT_EQ(a.rc, ERROR_SUCCESS);
    EXPECT_EQ(a.data, oemText);
    layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(machine.Folder());
    ASSERT_TRUE(read) << read.status().text();
    const layer::RegistrySnapshot& tree = *read;
    EXPECT_EQ(tree->Find({"HKEY_LOCAL_MACHINE", "Software", "Kestrand"})->FindValue("v")->data,
              oemText);
}

TEST(RegistryCalls, EnumKeyInOrderThenNoMoreItems) {
    TempMachine machine;
    Key parent;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &parent.h), ERROR_SUCCESS);
    // Created out of name order and with mixed case, so the listing below shows the order is not
    // that of creation.
    for (const char16_t* sub : {u"beta", u"Alpha", u"gamma"}) {
        Key k;
        ASSERT_EQ(RegCreateKeyW(parent.h, sub, &k.h), ERROR_SUCCESS);
    }
    std::vector<std::string> names;
    // The index climbs until ERROR_NO_MORE_ITEMS; any other code stops the test.
    for (DWORD i = 0;; ++i) {
        char name[16];
        LONG rc = RegEnumKeyA(parent.h, i, name, sizeof name);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        names.push_back(name);
    }
    // Names come back in name order with their stored case.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    // nameSize counts the terminator: a name of nameSize characters does not fit.
    WCHAR wide[8];
    // "Alpha" is 5 characters: a size of 5 has no room for the terminator, 6 does.
    EXPECT_EQ(RegEnumKeyW(parent.h, 0, wide, 5), ERROR_MORE_DATA);
    ASSERT_EQ(RegEnumKeyW(parent.h, 0, wide, 6), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"Alpha");
    EXPECT_EQ(RegEnumKeyW(parent.h, 3, wide, 8), ERROR_NO_MORE_ITEMS);
    // The largest index is past the end too, not wrapped round to the first.
    EXPECT_EQ(RegEnumKeyW(parent.h, 0xFFFFFFFFu, wide, 8), ERROR_NO_MORE_ITEMS);
}

TEST(RegistryCalls, DeleteKeyNeedsAKeyWithoutSubkeys) {
    TempMachine machine;
    Key leaf;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand\\Leaf", &leaf.h),
              ERROR_SUCCESS);
    ASSERT_EQ(SetW(leaf.h, u"v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    // The steps run in order and depend on each other: Kestrand cannot go while Leaf is under it,
    // Leaf goes by another spelling, a second delete of Leaf finds nothing, and then the empty
    // Kestrand goes.
    struct Step {
        HKEY root;
        const char16_t* subKey;
        LONG rc;
    } steps[] = {
        {HKEY_LOCAL_MACHINE, u"Software\\Kestrand", ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, u"Software\\Kestrand\\Absent", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, u"", ERROR_ACCESS_DENIED},  // a root stays
        {HKEY_LOCAL_MACHINE, u"software\\KESTRAND\\leaf", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, u"Software\\Kestrand\\Leaf", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, u"Software\\Kestrand", ERROR_SUCCESS},
    };
    for (const Step& s : steps)
        EXPECT_EQ(RegDeleteKeyW(s.root, s.subKey), s.rc) << layer::WideToUtf8(s.subKey);
    Key k;
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_FILE_NOT_FOUND);
    Key software;
    // Deleting Kestrand left its parent in place.
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", &software.h), ERROR_SUCCESS);
}

// A kernel object of another kind, registered as a handle, so registry calls can be shown to
// refuse handles that are not keys.
class OtherObject : public layer::KernelObject {};

TEST(RegistryCalls, HandlesAndPredefinedRoots) {
    TempMachine machine;
    Key k;
    ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software", &k.h), ERROR_SUCCESS);
    // A null or empty subkey gives back the same handle.
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyW(k.h, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, k.h);
    EXPECT_EQ(RegCreateKeyA(HKEY_USERS, "", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, HKEY_USERS);
    // Relative to an opened key.
    Key cv;
    // A path relative to an opened key reaches a key the fresh machine already holds, with
    // ProgramFilesDir in it.
    EXPECT_EQ(RegOpenKeyW(k.h, u"Microsoft\\Windows\\CurrentVersion", &cv.h), ERROR_SUCCESS);
    EXPECT_EQ(QueryW(cv.h, u"ProgramFilesDir").rc, ERROR_SUCCESS);

    // The roots need no opening and closing them is harmless.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
        EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);

    // A key handle that has been closed, one of the bad handles below.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software", &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY other = reinterpret_cast<HKEY>(layer::RegisterHandle(std::make_shared<OtherObject>()));
    HKEY out = nullptr;
    char name[8];
    // The bad handles: closed, a number never given out, an object of another kind, null, and
    // 0x80000004, which is not one of the four roots closed above.
    for (HKEY bad : {closed, reinterpret_cast<HKEY>(0x7777770), other, static_cast<HKEY>(nullptr),
                     reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000004u))}) {
        // Every call, closing included, reports ERROR_INVALID_HANDLE for each of them.
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyW(bad, u"x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(QueryW(bad, u"v").rc, ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetW(bad, u"v", REG_DWORD, Dword(1)), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyA(bad, 0, name, sizeof name), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(bad, "x"), ERROR_INVALID_HANDLE);
    }
    CloseHandle(reinterpret_cast<HANDLE>(other));
}

TEST(RegistryCalls, ThreadsWritingAtOnceLoseNothing) {
    TempMachine machine;
    constexpr int kThreads = 4, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread opens its own handle to the same key and writes 25 names t<thread>.<index>,
        // so all 4 x 25 = 100 values must survive the store being rewritten by the threads at
        // once.
        threads.emplace_back([t] {
            Key k;
            ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Threads", &k.h), ERROR_SUCCESS);
            for (int i = 0; i < kWrites; ++i) {
                std::string name =
                    std::string("t").append(std::to_string(t)) + "." + std::to_string(i);
                ASSERT_EQ(SetA(k.h, name.c_str(), REG_DWORD, Dword(static_cast<DWORD>(i))),
                          ERROR_SUCCESS);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(machine.Folder());
    ASSERT_TRUE(read) << read.status().text();
    const layer::RegistrySnapshot& tree = *read;
    EXPECT_EQ(tree->Find({"HKEY_LOCAL_MACHINE", "Software", "Threads"})->values.size(),
              static_cast<size_t>(kThreads * kWrites));
}

// ---- a fresh machine ----

TEST(RegistrySeed, FreshMachineOfEachFamily) {
    // programFilesDir is the value's stored bytes; resourceLocale is the expected default text of
    // that key, or null where the family makes no such key.
    struct Case {
        const char* what;
        layer::Settings settings;
        std::string programFilesDir;  // stored bytes
        const char* resourceLocale;   // nullptr: no such key
    };
    layer::Settings german9x = Family9x(0x0407);
    german9x.programFiles = "C:\\Programme \u00fc";  // ü is 0x81 in code page 850
    layer::Settings chinese9x = Family9x(0x0804);
    layer::Settings japaneseNt = FamilyNt(0x0411);
    japaneseNt.programFiles = "C:\\\u65e5";
    // The NT cases keep the folder as wide text; the 9x cases keep it one byte a character in the
    // OEM code page, ended by one zero byte.
    Case cases[] = {
        {"nt", FamilyNt(0x0409), WideBytes(u"C:\\Program Files"), nullptr},
        {"nt, non-ASCII", japaneseNt, WideBytes(u"C:\\\u65e5"), nullptr},
        {"9x, OEM code page", german9x, std::string("C:\\Programme \x81\0", 15), "00000407"},
        {"9x, upper-case hex", chinese9x, std::string("C:\\Program Files\0", 17), "00000804"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine machine(c.settings);
        Key cv;
        ASSERT_EQ(
            RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", &cv.h),
            ERROR_SUCCESS);
        layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(machine.Folder());
        ASSERT_TRUE(read) << read.status().text();
        const layer::RegistrySnapshot& tree = *read;
        const layer::RegistryKey* key = tree->Find(
            {"HKEY_LOCAL_MACHINE", "Software", "Microsoft", "Windows", "CurrentVersion"});
        ASSERT_NE(key, nullptr);
        const layer::RegistryValue* pf = key->FindValue("ProgramFilesDir");
        ASSERT_NE(pf, nullptr);
        EXPECT_EQ(pf->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(pf->data, c.programFilesDir);
        // Run and Uninstall exist under CurrentVersion on a fresh machine and start with no
        // subkeys and no values.
        for (const char* sub : {"Run", "Uninstall"}) {
            const layer::RegistryKey* k = key->Find({sub});
            ASSERT_NE(k, nullptr) << sub;
            EXPECT_TRUE(k->subkeys.empty() && k->values.empty()) << sub;
        }
        const layer::RegistryKey* locale =
            tree->Find({"HKEY_USERS", ".DEFAULT", "Control Panel", "Desktop", "ResourceLocale"});
        // Only the 9x cases have the ResourceLocale key; its default value is the locale as eight
        // hex digits, 0x0407 giving 00000407.
        if (!c.resourceLocale) {
            EXPECT_EQ(locale, nullptr);
            continue;
        }
        ASSERT_NE(locale, nullptr);
        Key k;
        ASSERT_EQ(RegOpenKeyA(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale", &k.h),
                  ERROR_SUCCESS);
        Queried q = QueryA(k.h, nullptr);
        EXPECT_EQ(q.type, static_cast<DWORD>(REG_SZ));
        // The narrow read gives the text followed by one zero byte.
        EXPECT_EQ(q.data, std::string(c.resourceLocale) + '\0');
    }
}

// ---- the store's file ----

TEST(RegistryStore, FileGivesBackEveryByte) {
    // Built in memory and formatted both ways, wide text and narrow, then parsed back; no machine
    // and no calls are involved.
    layer::RegistryKey tree = layer::EmptyRegistry();
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.push_back(static_cast<char>(i));
    layer::RegistryKey* k = tree.Create({"HKEY_LOCAL_MACHINE", "Soft ware", "\u65e5\u672c", "x.y"});
    struct Value {
        const char* name;
        DWORD type;
        std::string data;
    } values[] = {
        {"", REG_SZ, WideBytes(u"default")},
        {"tab\there\\back\nline", REG_SZ, WideBytes(u"a\tb\\c\r\n\x7f\u00e9\U0001F600")},
        {"lone surrogate", REG_SZ, std::string("\x00\xD8\x41\x00", 4)},
        {"odd length text", REG_EXPAND_SZ, std::string("abc", 3)},
        {"narrow", REG_SZ, allBytes},
        {"binary", REG_BINARY, allBytes},
        {"empty", REG_BINARY, ""},
        {"short dword", REG_DWORD, "\x01\x02\x03"},
        {"dword", REG_DWORD, Dword(0xDEADBEEF)},
        {"unknown type", 42, "\x00\xFF"},
        {"multi", REG_MULTI_SZ, WideBytes(std::u16string(u"a\0b\0", 4))},
    };
    // All values go into one key, so the single lookup below checks that every one of them
    // survives.
    for (const Value& v : values)
        k->SetValue(v.name, v.type, v.data);
    for (bool wideText : {true, false}) {
        SCOPED_TRACE(wideText ? "wide" : "narrow");
        std::string text = layer::FormatRegistry(tree, wideText);
        layer::Result<layer::RegistryKey> parsed = layer::ParseRegistry(text);
        ASSERT_TRUE(parsed) << text;
        const layer::RegistryKey& back = *parsed;
        // Looked up with other case in every ASCII name; the non-ASCII key name is given
        // unchanged.
        const layer::RegistryKey* k2 =
            back.Find({"hkey_local_machine", "SOFT WARE", "\u65e5\u672c", "X.Y"});
        ASSERT_NE(k2, nullptr);
        ASSERT_EQ(k2->values.size(), std::size(values));
        for (const Value& v : values) {
            const layer::RegistryValue* got = k2->FindValue(v.name);
            ASSERT_NE(got, nullptr) << v.name;
            EXPECT_EQ(got->name, v.name);
            EXPECT_EQ(got->type, v.type) << v.name;
            EXPECT_EQ(got->data, v.data) << v.name;
        }
        // Formatting the parsed tree again gives the same text byte for byte.
        EXPECT_EQ(layer::FormatRegistry(back, wideText), text);
        // One record a line: the header, 7 keys, the values, the closing line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  static_cast<long>(2 + 7 + std::size(values)));
    }
}

// Damage of every kind, to the store and to its previous generation alike,
// is reported with the file's name, every call fails with ERROR_BADDB, and
// nothing is written over either damaged file.
TEST(RegistryStore, DamagedStoreIsReportedAndNeverReplaced) {
    // damage is applied to the store and to its previous generation alike; reason is a piece of
    // text the error must contain.
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> damage;
        const char* reason;
    } cases[] = {
        {"truncated", [](const std::string& t) { return t.substr(0, t.size() / 2); },
         "closing line"},
        {"last byte gone", [](const std::string& t) { return t.substr(0, t.size() - 1); },
         "closing line"},
        {"a byte changed",
         [](const std::string& t) {
             std::string d = t;
             // One letter inside a record is changed, so the file's structure stays whole and only
             // the checksum can catch it.
             d[d.find("Program Files")] = 'p';
             return d;
         },
         "checksum"},
        {"a line lost",
         [](const std::string& t) {
             size_t at = t.find("key\tHKEY_USERS");
             // The whole line of the first HKEY_USERS key record is removed, newline included.
             return t.substr(0, at) + t.substr(t.find('\n', at) + 1);
         },
         "checksum"},
        {"junk after the end", [](const std::string& t) { return t + "key\tHKEY_USERS\\x\n"; },
         "closing line"},
        {"empty", [](const std::string&) { return std::string(); }, "empty"},
        {"not a store", [](const std::string&) { return std::string("hello\n"); }, "closing line"},
        {"bad record under a good checksum",
         [](const std::string& t) {
             // Everything before the closing record is kept, then a value record is added whose
             // data the parser cannot read.
             std::string body = t.substr(0, t.rfind("end\t"));
             body += "value\tv\tREG_SZ\twide:\\q\n";
             // Sealed with a correct closing line, so that only the record is wrong.
             size_t records = static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) - 1;
             uint32_t crc = 0;
             {
                 // The same CRC-32 the store uses, computed here independently.
                 uint32_t c = 0xFFFFFFFFu;
                 // Taken as unsigned bytes, so each XOR works on a value from 0 to 255.
                 for (unsigned char ch : body) {
                     c ^= ch;
                     for (int k = 0; k < 8; ++k)
                         c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                 }
                 crc = c ^ 0xFFFFFFFFu;
             }
             char end[64];
             // The closing line: end, the record count and the CRC as eight lowercase hex digits,
             // tab separated.
             std::snprintf(end, sizeof end, "end\t%zu\t%08x\n", records, crc);
             return body + end;
         },
         "bad value data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine machine;
        const fs::path file = machine.Paths().RegistryFile();
        // Load it once so a stale cached copy would show.
        Key k;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_SUCCESS);
        // The damage is made to the bytes the calls wrote, after a call has already loaded the
        // store.
        const std::string damaged = c.damage(ReadFile(file));
        WriteFile(file, damaged);
        const fs::path previous = machine.Paths().RegistryPreviousFile();
        // Both generations are damaged the same way, so there is nothing to fall back on.
        const std::string damagedPrevious = c.damage(ReadFile(previous));
        WriteFile(previous, damagedPrevious);

        // Read apart from the calls, the store gives ERROR_BADDB with the file's path and the
        // expected reason in its text.
        layer::Status s = layer::ReadRegistry(machine.Folder()).status();
        EXPECT_EQ(s.code(), static_cast<uint32_t>(ERROR_BADDB));
        EXPECT_NE(s.text().find(file.string()), std::string::npos) << s.text();
        EXPECT_NE(s.text().find(c.reason), std::string::npos) << s.text();

        HKEY out = nullptr;
        char name[8];
        // Both output streams are captured to show that the failing calls print nothing, not even
        // a warning.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software", &out), ERROR_BADDB);
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\New", &out), ERROR_BADDB);
        EXPECT_EQ(QueryW(k.h, u"v").rc, ERROR_BADDB);
        EXPECT_EQ(SetW(k.h, u"v", REG_DWORD, Dword(1)), ERROR_BADDB);
        EXPECT_EQ(RegEnumKeyA(HKEY_LOCAL_MACHINE, 0, name, sizeof name), ERROR_BADDB);
        EXPECT_EQ(RegDeleteValueA(k.h, "v"), ERROR_BADDB);
        EXPECT_EQ(RegDeleteKeyA(k.h, ""), ERROR_BADDB);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // A new machine in the same folder leaves the store as it is, too.
        EXPECT_TRUE(layer::WriteFreshRegistry(machine.Folder(), layer::Settings()));
        EXPECT_EQ(ReadFile(file), damaged);
        EXPECT_EQ(ReadFile(previous), damagedPrevious);
        EXPECT_FALSE(layer::CheckRegistryStore(machine.Folder()).Usable());
    }
}

// A damaged store with a good previous generation: the previous one is
// loaded and put in its place, the damaged file is kept under a dated name,
// and that is said once on standard error and in the journal.
TEST(RegistryStore, ADamagedStoreHealsFromItsPreviousGeneration) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> damage;
    } cases[] = {
        {"truncated", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        {"a byte changed",
         [](const std::string& t) {
             std::string d = t;
             d[d.find("Kestrand")] = 'k';
             return d;
         }},
        {"empty", [](const std::string&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine machine;
        const fs::path file = machine.Paths().RegistryFile();
        Key k;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_SUCCESS);
        ASSERT_EQ(SetW(k.h, u"v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
        // The previous generation holds the key without the newest value.
        ASSERT_EQ(SetW(k.h, u"w", REG_DWORD, Dword(2)), ERROR_SUCCESS);
        const std::string damaged = c.damage(ReadFile(file));
        WriteFile(file, damaged);
        // Checked without loading: the current file is reported bad while the store as a whole is
        // still usable.
        EXPECT_FALSE(layer::CheckRegistryStore(machine.Folder()).current.ok());
        EXPECT_TRUE(layer::CheckRegistryStore(machine.Folder()).Usable());

        testing::internal::CaptureStderr();
        // The first call heals the store: v comes from the previous generation, w is not there,
        // and a new write of w succeeds.
        EXPECT_EQ(QueryW(k.h, u"v").data, Dword(1));
        EXPECT_EQ(QueryW(k.h, u"w").rc, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(SetW(k.h, u"w", REG_DWORD, Dword(3)), ERROR_SUCCESS);
        EXPECT_EQ(QueryW(k.h, u"w").data, Dword(3));
        std::string said = testing::internal::GetCapturedStderr();

        layer::RegistryStoreState state = layer::CheckRegistryStore(machine.Folder());
        EXPECT_TRUE(state.current.ok()) << state.current.text();
        EXPECT_TRUE(state.previous.ok()) << state.previous.text();
        // Exactly one damaged copy is kept; the check is only that its file name begins with
        // registry.damaged-2.
        ASSERT_EQ(state.damagedKept.size(), 1u);
        const fs::path kept = state.damagedKept[0];
        EXPECT_EQ(kept.filename().string().rfind("registry.damaged-2", 0), 0u) << kept;
        EXPECT_EQ(ReadFile(kept), damaged);

        // One line on standard error for all four calls, so the healing is said only once.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(kept.string()), std::string::npos) << said;
        EXPECT_NE(said.find("previous generation"), std::string::npos) << said;
        // Journal entries of kind registry with three fields, the first restored and the second
        // the kept file's path, must number exactly one.
        int restored = 0;
        for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
            if (e.kind == "registry" && e.fields.size() == 3 && e.fields[0] == "restored" &&
                e.fields[1] == kept.string())
                ++restored;
        EXPECT_EQ(restored, 1);
    }
}

TEST(RegistryStore, MissingStoreIsAnError) {
    TempMachine machine;
    // With the file removed, no call makes a new one: a create fails with ERROR_BADDB and the file
    // stays absent.
    fs::remove(machine.Paths().RegistryFile());
    layer::Status s = layer::ReadRegistry(machine.Folder()).status();
    EXPECT_EQ(s.code(), static_cast<uint32_t>(ERROR_BADDB));
    EXPECT_NE(s.text().find((machine.Paths().RegistryFile()).string()), std::string::npos);
    HKEY out = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\New", &out), ERROR_BADDB);
    EXPECT_FALSE(fs::exists(machine.Paths().RegistryFile()));
}

TEST(RegistryStore, WritesOfAnotherProcessAreSeen) {
    TempMachine machine;
    Key k;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand", &k.h), ERROR_SUCCESS);
    // Many rewrites of one value, each the same size, so that only the file's
    // content tells the versions apart.
    for (int i = 0; i < 20; ++i) {
        // i % 10 gives v0 to v9 twice over, two characters each, so every rewrite is the same
        // size.
        std::string text = std::string("v").append(std::to_string(i % 10));
        // Set by a separate process; the handle k opened earlier in this process then has to read
        // the new text.
        auto r = testing_support::RunDesk({"reg", "set", "HKLM\\Software\\Kestrand", "v", text});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(QueryW(k.h, u"v").data, WideBytes(layer::Utf8ToWide(text)));
    }
}

// ---- crashes and concurrent processes ----

// A registry_writer process whose reports are read as they come.
class Writer {
  public:
    // pid_ stays -1 when the pipe or the spawn fails, which started() reports. The pipe's write
    // end becomes the child's standard output, so each line the writer prints arrives on fd_.
    Writer(const std::string& prefix, int count, DWORD data) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the child apart from the copy made onto its
        // standard output.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::string path = testing_support::BinPath("registry_writer");
        std::string countText = std::to_string(count), dataText = std::to_string(data);
        // argv needs non-const char pointers, hence the local copies of the strings.
        std::string prefixCopy = prefix;
        char* argv[] = {path.data(), prefixCopy.data(), countText.data(), dataText.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copy of the write end, so read sees end of file once the child is
        // gone.
        close(fds[1]);
        fd_ = fds[0];
    }
    // A writer still running is killed and reaped, so no process outlives a failed test.
    ~Writer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    bool started() const { return pid_ > 0; }

    // Reads reports for up to `wait`; false once the pipe is closed.
    bool Pump(std::chrono::microseconds wait) {
        auto end = std::chrono::steady_clock::now() + wait;
        while (open_) {
            // The time left is recomputed each pass and clamped at zero; duration_cast rounds
            // down, so a wait under 1 ms polls with 0 and reads only what is already there.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
            if (ready > 0) {
                char buf[4096];
                ssize_t n = read(fd_, buf, sizeof buf);
                // Zero or an error from read means the pipe has closed; Pump returns false from
                // then on.
                if (n <= 0) {
                    open_ = false;
                    break;
                }
                partial_.append(buf, static_cast<size_t>(n));
                size_t nl;
                // Only whole lines become reports, each parsed by atoi; a trailing part waits in
                // partial_ for the next read.
                while ((nl = partial_.find('\n')) != std::string::npos) {
                    reported_.push_back(std::atoi(partial_.substr(0, nl).c_str()));
                    partial_.erase(0, nl + 1);
                }
            } else if (std::chrono::steady_clock::now() >= end) {
                break;
            }
        }
        return open_;
    }

    // Kills the writer and collects what it reported before it died.
    void Kill() {
        // After the kill the pipe is read until it closes, so every report written before the
        // death is collected; each Pump is bounded at 5 s.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        while (Pump(std::chrono::seconds(5))) {
        }
    }

    // Waits for the writer to finish; its exit code.
    int Finish() {
        // Reports are read until end of file, then the child is reaped; -1 if it did not exit
        // normally.
        while (Pump(std::chrono::seconds(60))) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::vector<int>& reported() const { return reported_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool open_ = true;
    std::string partial_;
    std::vector<int> reported_;
};

// The key registry_writer writes into, or null when it is absent.
const layer::RegistryKey* WritesKey(const layer::RegistrySnapshot& tree) {
    return tree->Find({"HKEY_LOCAL_MACHINE", "Software", "Kestrand", "Writes"});
}

// A writer killed at random instants, many times: the store always loads and
// holds every write that was reported done. KESTRAND_KILL_ROUNDS sets the
// number of kills (a longer run by hand).
TEST(RegistryFaults, WriterKilledAtRandomInstantsLosesNoReportedWrite) {
    TempMachine machine;
    // 30 rounds unless KESTRAND_KILL_ROUNDS says otherwise; at least 1, so text that atoi reads as
    // 0 still gives one round.
    int rounds = 30;
    if (const char* env = std::getenv("KESTRAND_KILL_ROUNDS"))
        rounds = std::max(1, std::atoi(env));
    std::mt19937 random(std::random_device{}());
    int midWrite = 0, reportedTotal = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A million writes, so the writer never finishes before it is killed; the data is the
        // round number, so a value left over from an earlier round fails the data check below.
        Writer writer("v", 1000000, static_cast<DWORD>(round));
        ASSERT_TRUE(writer.started());
        // Let it get going (a few reports), then kill it at a random instant
        // within the next couple of writes.
        size_t warmUp = std::uniform_int_distribution<size_t>(1, 3)(random);
        ASSERT_TRUE(testing_support::WaitFor([&] {
            writer.Pump(std::chrono::milliseconds(1));
            return writer.reported().size() >= warmUp;
        }));
        // A further 0 to 1500 microseconds of reading before the kill; under 1 ms the poll waits
        // 0, so the kill lands at varied points in a write.
        writer.Pump(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        writer.Kill();
        if (fs::exists(machine.Folder() / "registry.new"))
            ++midWrite;  // killed between writing the new file and renaming it

        layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(machine.Folder());
        ASSERT_TRUE(read) << read.status().text();
        const layer::RegistrySnapshot& tree = *read;
        const layer::RegistryKey* key = WritesKey(tree);
        ASSERT_NE(key, nullptr);
        // Every index reported before the death must be in the store, holding this round's data.
        for (int i : writer.reported()) {
            const layer::RegistryValue* v =
                key->FindValue(std::string("v").append(std::to_string(i)));
            ASSERT_NE(v, nullptr) << "write " << i << " was reported but is gone";
            ASSERT_EQ(v->data, Dword(static_cast<DWORD>(round))) << "write " << i;
        }
        reportedTotal += static_cast<int>(writer.reported().size());
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Printed so that a long run by hand shows how many kills landed between writing the new file
    // and renaming it.
    std::printf(
        "%d kills in %.1f s; %d reported writes checked; %d kills left a new file "
        "behind\n",
        rounds, seconds, reportedTotal, midWrite);
    RecordProperty("kills", rounds);
    RecordProperty("kills_between_write_and_rename", midWrite);
}

TEST(RegistryFaults, TwoProcessesWritingOneKeyLoseNothing) {
    TempMachine machine;
    constexpr int kWrites = 150;
    // Two writers at once on the same key, with the prefixes a and b and the data 1 and 2, so
    // their names never clash.
    Writer a("a", kWrites, 1), b("b", kWrites, 2);
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
    EXPECT_EQ(a.reported().size(), static_cast<size_t>(kWrites));
    EXPECT_EQ(b.reported().size(), static_cast<size_t>(kWrites));
    layer::Result<layer::RegistrySnapshot> read = layer::ReadRegistry(machine.Folder());
    ASSERT_TRUE(read) << read.status().text();
    const layer::RegistrySnapshot& tree = *read;
    const layer::RegistryKey* key = WritesKey(tree);
    ASSERT_NE(key, nullptr);
    // 2 x 150 = 300 values: none of either process's writes was lost to the other's rewrite of the
    // store.
    EXPECT_EQ(key->values.size(), static_cast<size_t>(2 * kWrites));
    for (int i = 0; i < kWrites; ++i) {
        const layer::RegistryValue* va = key->FindValue(std::string("a").append(std::to_string(i)));
        const layer::RegistryValue* vb = key->FindValue(std::string("b").append(std::to_string(i)));
        ASSERT_TRUE(va && vb) << i;
        EXPECT_EQ(va->data, Dword(1));
        EXPECT_EQ(vb->data, Dword(2));
    }
}

}  // namespace
