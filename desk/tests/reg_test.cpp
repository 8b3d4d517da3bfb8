// desk reg: the registry from outside, as a person or a test uses it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/calls/advapi/win_registry.h"
#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Family9x;
using testing_support::FamilyNt;
using testing_support::RunDesk;
using testing_support::TempMachine;

// A read failure is recorded as non-fatal and gives an empty string, so comparisons fail rather
// than the test stopping.
std::string ReadFile(const fs::path& file) {
    layer::Result<std::string> text = layer::ReadWholeFile(file);
    EXPECT_TRUE(text) << text.status().text();
    return text.value_or("");
}

// desk machine create, desk reg set and desk reg get: three processes.
TEST(DeskReg, SetThenGetInAnotherProcessOfAFreshMachine) {
    struct Case {
        const char* family;
        const char* lang;
        std::string text;
    } cases[] = {
        {"nt", "0409", "Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"},
        {"9x", "0407", "Gr\u00fc\u00dfe aus K\u00f6ln"},  // all in code page 1252
        {"9x", "0411", "\u65e5\u672c\u8a9e"},             // double-byte code page 932
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.lang);
        TempMachine isolation;
        // A machine folder desk creates itself, inside this test's one.
        const fs::path folder = isolation.Folder() / "fresh";
        // Set on this process so that every RunDesk that follows inherits it; the folder does not
        // exist until the create makes it.
        setenv("KESTRAND_MACHINE", folder.c_str(), 1);
        auto created = RunDesk({"machine", "create", "--family", c.family, "--lang", c.lang});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // Set and get spell the root differently (HKCU and HKEY_CURRENT_USER) and change the case
        // of the key path and value name, so both root forms are accepted and lookups ignore case.
        auto set = RunDesk({"reg", "set", "HKCU\\Software\\Kestrand\\Demo", "Greeting", c.text});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        auto get =
            RunDesk({"reg", "get", "HKEY_CURRENT_USER\\software\\KESTRAND\\demo", "greeting"});
        EXPECT_EQ(get.exitCode, 0) << get.err;
        // The text must survive being stored by one process and printed by another. For the 9x
        // cases, it goes through the code page of the chosen language.
        EXPECT_EQ(get.out, c.text + "\n");
        // A fresh machine already carries this value for either family.
        auto pf = RunDesk({"reg", "get", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion",
                           "ProgramFilesDir"});
        EXPECT_EQ(pf.out, "C:\\Program Files\n");
    }
}

TEST(DeskReg, ListShowsSubkeysAndTypedValues) {
    TempMachine machine;
    // Values are written through the registry calls in this process, then listed and read by desk
    // in another one.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kestrand", &k), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyA(k, "Sub", &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    const DWORD number = 1033;
    const BYTE binary[] = {0x00, 0xAB, 0x10};
    const char path[] = "C:\\Program Files\\Kestrand\\kestrand.exe";
    // The literal's own terminator adds a third NUL: sizeof multi is 9, being "one" (3) + NUL +
    // "two" (3) + NUL + NUL.
    const char multi[] = "one\0two\0";
    ASSERT_EQ(RegSetValueExA(k, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
    // sizeof path includes the terminating NUL, as REG_SZ data carries it.
    ASSERT_EQ(RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
              ERROR_SUCCESS);
    // The tab in the name checks that list escapes it, so it cannot be taken for a field
    // separator.
    ASSERT_EQ(RegSetValueExA(k, "Tab\tName", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                             sizeof multi),
              ERROR_SUCCESS);
    RegCloseKey(k);

    auto list = RunDesk({"reg", "list", "HKLM\\Software\\Kestrand"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // The list output is not in write order: after the header, subkeys come first, then values by
    // name, with the empty default name first. Backslashes are doubled, a tab is shown as \t, the
    // strings of a multi-string value are joined by a literal \0, binary data is shown as
    // lowercase hex, and a DWORD is shown in decimal.
    EXPECT_EQ(list.out,
              "# kind\tname\ttype\tdata\n"
              "key\tSub\n"
              "value\t\tREG_SZ\tC:\\\\Program Files\\\\Kestrand\\\\kestrand.exe\n"
              "value\tBlob\tREG_BINARY\t00ab10\n"
              "value\tNumber\tREG_DWORD\t1033\n"
              "value\tTab\\tName\tREG_MULTI_SZ\tone\\0two\n");
    // With no value name, get prints the default value, and unlike list, it does not escape the
    // backslashes.
    auto get = RunDesk({"reg", "get", "HKLM\\Software\\Kestrand"});
    EXPECT_EQ(get.out, std::string(path) + "\n");
    EXPECT_EQ(RunDesk({"reg", "get", "HKLM\\Software\\Kestrand", "Number"}).out, "1033\n");
    EXPECT_EQ(RunDesk({"reg", "get", "HKLM\\Software\\Kestrand", "blob"}).out, "00ab10\n");
    // A multi-string value prints one string per line; the value name matches although it differs
    // in case.
    EXPECT_EQ(RunDesk({"reg", "get", "HKLM\\Software\\Kestrand", "tab\tname"}).out, "one\ntwo\n");
}

TEST(DeskReg, DeleteValueAndWholeSubtree) {
    TempMachine machine;
    for (const char* key : {"HKLM\\Software\\Kestrand\\A\\B", "HKLM\\Software\\Kestrand"})
        ASSERT_EQ(RunDesk({"reg", "set", key, "v", "x"}).exitCode, 0);
    // "V" deletes the value stored as "v"; the same value under A\B stays.
    EXPECT_EQ(RunDesk({"reg", "del", "HKLM\\Software\\Kestrand", "V"}).exitCode, 0);
    EXPECT_EQ(RunDesk({"reg", "get", "HKLM\\Software\\Kestrand", "v"}).exitCode, 1);
    EXPECT_EQ(RunDesk({"reg", "get", "HKLM\\Software\\Kestrand\\A\\B", "v"}).out, "x\n");
    // Deleting the key in lower case removes its whole subtree, A and B included, while the
    // sibling Microsoft key remains.
    EXPECT_EQ(RunDesk({"reg", "del", "hklm\\software\\kestrand"}).exitCode, 0);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kestrand\\A", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft", &k), ERROR_SUCCESS);
}

// Missing keys or values exit with 1, and wrong usage exits with 2; in every case the message goes
// to stderr and stdout stays empty.
TEST(DeskReg, MissingThingsAndWrongUsage) {
    TempMachine machine;
    const std::string cv = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // part of standard error
    } cases[] = {
        {{"reg", "get", "HKLM\\Software\\Nowhere"}, 1, "no key HKLM\\Software\\Nowhere"},
        {{"reg", "get", cv, "Absent"}, 1, "no value 'Absent'"},
        {{"reg", "get", cv}, 1, "no default value"},
        {{"reg", "list", "HKU\\Nobody"}, 1, "no key"},
        {{"reg", "del", "HKCU\\Nowhere"}, 1, "no key"},
        {{"reg", "del", cv, "Absent"}, 1, "no value 'Absent'"},
        {{"reg"}, 2, "usage"},
        {{"reg", "get"}, 2, "usage"},
        {{"reg", "get", cv, "a", "b"}, 2, "usage"},
        {{"reg", "set", cv, "v"}, 2, "usage"},
        {{"reg", "list"}, 2, "usage"},
        {{"reg", "frob", cv}, 2, "usage"},
        {{"reg", "get", "HKXX\\Software"}, 2, "not a registry key"},
        {{"reg", "list", ""}, 2, "not a registry key"},
        {{"reg", "del", "HKLM"}, 2, "root"},
    };
    for (const Case& c : cases) {
        auto r = RunDesk(c.args);
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << label << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << label << r.err;
        EXPECT_EQ(r.out, "") << label;
    }
}

TEST(DeskReg, DamagedStoreNamesTheFileAndIsLeftAlone) {
    TempMachine machine;
    const fs::path file = machine.Paths().RegistryFile();
    std::string text = ReadFile(file);
    // Cutting off the last 10 bytes makes the store unreadable as a whole.
    text.resize(text.size() - 10);
    ASSERT_TRUE(layer::WriteFileAtomically(file, text, layer::Durability::kFlushed));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"reg", "get",
                                   "HKLM\\Software\\Microsoft\\Windows\\"
                                   "CurrentVersion",
                                   "ProgramFilesDir"},
          {"reg", "set", "HKLM\\Software\\Kestrand", "v", "x"},
          {"reg", "del", "HKLM\\Software\\Microsoft"},
          {"reg", "list", "HKLM"}}) {
        auto r = RunDesk(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
        // Even set and del leave the damaged file byte for byte as it was.
        EXPECT_EQ(ReadFile(file), text);
    }
}

// desk machine check through a store's life: fresh, changed, damaged (which
// it only reports), healed by the next use, and damaged beyond healing.
TEST(DeskMachineCheck, ReportsTheStoreItsPreviousGenerationAndWhatWasKept) {
    TempMachine machine;
    const fs::path file = machine.Paths().RegistryFile();
    const fs::path previous = machine.Paths().RegistryPreviousFile();
    auto check = RunDesk({"machine", "check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    // A fresh machine has a store but no previous generation yet.
    EXPECT_EQ(check.out, "# part\tstate\tfile\nregistry\tok\t" + file.string() +
                             "\nprevious\tmissing\t" + previous.string() + "\n");

    // After this write, a previous generation exists, holding the store as it was before the
    // write.
    ASSERT_EQ(RunDesk({"reg", "set", "HKLM\\Software\\Kestrand", "v", "x"}).exitCode, 0);
    std::string text = ReadFile(file);
    const std::string damaged = text.substr(0, text.size() - 10);
    ASSERT_TRUE(layer::WriteFileAtomically(file, damaged, layer::Durability::kFlushed));
    check = RunDesk({"machine", "check"});
    // Check exits with 0 on a damaged store: it reports the state and writes nothing.
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_NE(check.out.find("registry\tdamaged: "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("previous\tok\t"), std::string::npos) << check.out;
    EXPECT_NE(check.err.find("previous generation"), std::string::npos) << check.err;
    EXPECT_EQ(ReadFile(file), damaged);  // a check changes nothing

    // The previous generation is the fresh store, without the changed key.
    auto get = RunDesk(
        {"reg", "get", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    // The changed key is absent because the fallback store predates the write; the ProgramFilesDir
    // read above succeeded from it.
    EXPECT_EQ(RunDesk({"reg", "get", "HKLM\\Software\\Kestrand", "v"}).exitCode, 1);
    EXPECT_NE(get.err.find("previous generation"), std::string::npos) << get.err;
    check = RunDesk({"machine", "check"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_NE(check.out.find("registry\tok\t"), std::string::npos) << check.out;
    // After that use, the store is healthy again, and the damaged file is kept under its own name
    // with a ".damaged-" suffix.
    EXPECT_NE(check.out.find("damaged\tkept\t" + file.string() + ".damaged-"), std::string::npos)
        << check.out;

    // With both generations unreadable, there is nothing to fall back to, so check fails with exit
    // code 1.
    for (const fs::path& f : {file, previous})
        ASSERT_TRUE(layer::WriteFileAtomically(f, "junk\n", layer::Durability::kFlushed));
    check = RunDesk({"machine", "check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.err.find("cannot be used"), std::string::npos) << check.err;
}

TEST(DeskReg, NoMachineIsMissingNotCreated) {
    TempMachine isolation;
    const fs::path folder = isolation.Folder() / "none";
    setenv("KESTRAND_MACHINE", folder.c_str(), 1);
    auto r = RunDesk({"reg", "get", "HKLM\\Software"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no machine"), std::string::npos) << r.err;
    // A missing machine is reported, never made as a side effect of a registry command.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
