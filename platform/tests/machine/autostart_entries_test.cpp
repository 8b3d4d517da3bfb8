// The Run keys' values as XDG autostart entries: names, Exec quoting, and the
// entries following the registry calls under a temporary XDG_CONFIG_HOME.
#include "platform/machine/autostart_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/journal.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempConfigHome;
using testing_support::TempMachine;

// Checks how values under the Run registry subkey become desktop-entry files in the user's
// autostart folder. The helpers are tested first. ExecArgument quotes or refuses one Exec
// argument. AutostartFileName turns a value name into a prefixed, escaped file name.
// AutostartEntryText builds a whole entry. AutostartFolder picks the folder from XDG_CONFIG_HOME
// or HOME. The RunKeyEntries fixture then writes and deletes registry values on a TempMachine and
// looks at the folder straight after each call, so the entries follow the registry calls
// themselves; SyncAutostartEntries is called directly only to bring entries in line with changed
// settings or to check what a sync leaves alone.
const char kRunSubKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The desk path holds a space, so every Exec line built from it must quote it, as traced on 116.
const char kDesk[] = "/opt/kestrand tools/desk";

// Plain words, paths and NAME=value pairs stay bare. A space, the empty string, a double quote,
// dollar, backslash or backtick force double quotes, with the last four backslashed inside them. A
// percent is doubled instead of quoted, an apostrophe is quoted but not escaped, and non-ASCII
// bytes stay bare.
TEST(AutostartEntries, ExecArgumentsAreQuotedWhereTheRulesWantIt) {
    struct Case {
        const char* argument;
        const char* exec;
    } cases[] = {
        {"logon", "logon"},
        {"/usr/bin/desk", "/usr/bin/desk"},
        {"KESTRAND_MACHINE=/tmp/m", "KESTRAND_MACHINE=/tmp/m"},
        {"My App", "\"My App\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"$HOME", "\"\\$HOME\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tick`", "\"tick\\`\""},
        {"100%", "100%%"},
        {"it's", "\"it's\""},
        {"Grüße", "Grüße"},
    };
    for (const Case& c : cases) {
        // Labels each failure with its argument, since every case shares the one EXPECT line.
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(layer::ExecArgument(c.argument), std::optional<std::string>(c.exec));
    }
    // A newline or a tab cannot be put on an Exec line at all, so the argument is refused rather
    // than quoted.
    EXPECT_EQ(layer::ExecArgument("two\nlines"), std::nullopt);
    EXPECT_EQ(layer::ExecArgument("tab\there"), std::nullopt);
}

// The space becomes %20, the slash %2F, the percent %25, and é's two UTF-8 bytes %C3 and %A9,
// while underscores and dots stay. With the slash escaped and the prefix in front, "../x" is one
// file inside the folder.
TEST(AutostartEntries, FileNamesAreSafeAndNeverShared) {
    EXPECT_EQ(layer::AutostartFileName("Kestrand"), "kestrand-Kestrand.desktop");
    EXPECT_EQ(layer::AutostartFileName("My App"), "kestrand-My%20App.desktop");
    EXPECT_EQ(layer::AutostartFileName("../x"), "kestrand-..%2Fx.desktop");
    EXPECT_EQ(layer::AutostartFileName("My_App"), "kestrand-My_App.desktop");
    EXPECT_EQ(layer::AutostartFileName("50%"), "kestrand-50%25.desktop");
    EXPECT_EQ(layer::AutostartFileName("é"), "kestrand-%C3%A9.desktop");
}

TEST(AutostartEntries, AnEntryRunsDeskLogonForItsValueOnItsMachine) {
    // Both the machine folder and the desk path contain spaces, so each is quoted. The machine
    // folder goes in as a NAME=value argument to env, and the bare value name follows --value.
    auto text = layer::AutostartEntryText("/tmp/my machine", kDesk, "Kestrand");
    ASSERT_TRUE(text);
    // The string value's escapes go over the quoting: \\ stands for one \.
    EXPECT_NE(text->find("\nExec=env \"KESTRAND_MACHINE=/tmp/my machine\" "
                         "\"/opt/kestrand tools/desk\" logon --value Kestrand\n"),
              std::string::npos)
        << *text;
    // rfind with position 0 only matches at the start, so the entry must begin with exactly these
    // three header lines.
    EXPECT_EQ(text->rfind("[Desktop Entry]\nType=Application\nName=Kestrand\n", 0), 0u) << *text;
    EXPECT_NE(text->find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    EXPECT_NE(text->find("\nComment="), std::string::npos);
    // ExecArgument turns a\b into "a\\b", one escaped backslash inside quotes. The string-value
    // escaping then doubles each backslash again, so the file holds a, four backslashes and b.
    auto quoted = layer::AutostartEntryText("/tmp/m", "/usr/bin/desk", "a\\b");
    ASSERT_TRUE(quoted);
    EXPECT_NE(quoted->find("logon --value \"a\\\\\\\\b\"\n"), std::string::npos) << *quoted;
    // A value name that ExecArgument refuses makes the whole entry text nullopt.
    EXPECT_EQ(layer::AutostartEntryText("/tmp/m", "/usr/bin/desk", "two\nlines"), std::nullopt);
}

TEST(AutostartEntries, TheFolderFollowsXdgConfigHome) {
    TempConfigHome config;
    // With the fixture's absolute config home the folder is its autostart subfolder.
    EXPECT_EQ(layer::AutostartFolder(), config.Folder() / "autostart");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // to be ignored
    // A relative XDG_CONFIG_HOME is not used, so the folder falls back to HOME/.config/autostart,
    // which needs HOME set.
    ASSERT_NE(std::getenv("HOME"), nullptr);
    EXPECT_EQ(layer::AutostartFolder(), fs::path(std::getenv("HOME")) / ".config/autostart");
}

// config_ is built before each test body runs, so a TempMachine made inside the body already sees
// the temporary config home.
class RunKeyEntries : public testing::Test {
  protected:
    // Autostart switched to xdg with kDesk as the program an entry runs; without a desk path no
    // entry can be written (see 237).
    static layer::Settings Xdg() {
        layer::Settings settings;
        settings.autostart = "xdg";
        settings.deskPath = kDesk;
        return settings;
    }
    // Creates the Run subkey if it is missing and writes a REG_SZ whose size counts the
    // terminating NUL; returns the first failing code.
    static LONG Set(HKEY root, const char* name, const std::string& data) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyA(root, kRunSubKey, &key);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>(data.size() + 1));
        RegCloseKey(key);
        return rc;
    }
    // Opens the subkey rather than creating it, so deleting from a hive without a Run key fails
    // instead of making one.
    static LONG Delete(HKEY root, const char* name) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyA(root, kRunSubKey, &key);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = RegDeleteValueA(key, name);
        RegCloseKey(key);
        return rc;
    }
    // Goes through AutostartFileName, so names needing escapes map to the same file the layer
    // writes.
    fs::path Entry(const std::string& name) const {
        return config_.Autostart() / layer::AutostartFileName(name);
    }

    TempConfigHome config_;
};

TEST_F(RunKeyEntries, WritingAndDeletingARunValueWritesAndRemovesItsEntry) {
    TempMachine machine(Xdg());
    // The command is quoted here, yet the entry's text is the one built from the machine folder,
    // desk and value name, so the command itself never reaches the file.
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, "Kestrand", "\"C:\\k.exe\""), ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(Entry("Kestrand")));
    struct stat st;
    ASSERT_EQ(::stat(Entry("Kestrand").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::string text = testing_support::ReadHost(Entry("Kestrand"));
    EXPECT_NE(text.find(layer::AutostartEntryText(machine.Folder(), kDesk, "Kestrand").value()),
              std::string::npos);
    // Nothing half-written is left beside it.
    size_t files = 0;
    // Counts every directory entry; a temporary file left beside the entry would make this 2.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(config_.Autostart()))
        ++files;
    EXPECT_EQ(files, 1u);

    // The same name in HKCU: one entry, kept until both values have gone.
    ASSERT_EQ(Set(HKEY_CURRENT_USER, "kestrand", "C:\\k.exe"), ERROR_SUCCESS);
    // A second name gets its own entry.
    ASSERT_EQ(Set(HKEY_CURRENT_USER, "Other", "C:\\o.exe"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(Entry("Other")));
    // HKCU still holds the differently-cased value, so the entry stays under one of the two
    // spellings.
    ASSERT_EQ(Delete(HKEY_LOCAL_MACHINE, "Kestrand"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(Entry("kestrand")) || fs::exists(Entry("Kestrand")));
    // Registry names match without regard to case, so KESTRAND deletes the value written as
    // kestrand. No value of that name is left, and the entry goes.
    ASSERT_EQ(Delete(HKEY_CURRENT_USER, "KESTRAND"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(Entry("Kestrand")));
    EXPECT_FALSE(fs::exists(Entry("kestrand")));
    EXPECT_TRUE(fs::exists(Entry("Other")));
    // Deleting the key itself takes its values' entries with it.
    HKEY hkcu = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion", &hkcu),
              ERROR_SUCCESS);
    // Removing the Run subkey itself also removes the entry for Other, whose value was inside it.
    ASSERT_EQ(RegDeleteKeyA(hkcu, "Run"), ERROR_SUCCESS);
    RegCloseKey(hkcu);
    EXPECT_FALSE(fs::exists(Entry("Other")));
    // None of these steps failed, so nothing about autostart was journaled.
    EXPECT_TRUE(testing_support::JournalEntries(machine, "autostart").empty());
}

TEST_F(RunKeyEntries, OtherMachinesEntriesAndOtherFilesStay) {
    // Set up before the machine exists: an entry with the same name pattern but marked with
    // another machine's folder, and an unrelated desktop file.
    fs::create_directories(config_.Autostart());
    const fs::path foreign = Entry("Elsewhere");
    std::ofstream(foreign) << "[Desktop Entry]\nX-Kestrand-Machine=/some/other/machine\n";
    std::ofstream(config_.Autostart() / "editor.desktop") << "[Desktop Entry]\n";
    TempMachine machine(Xdg());
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, "Mine", "C:\\m.exe"), ERROR_SUCCESS);
    ASSERT_EQ(Delete(HKEY_LOCAL_MACHINE, "Mine"), ERROR_SUCCESS);
    // The sync after the delete still leaves both foreign files: only this machine's entries are
    // removed.
    ASSERT_TRUE(layer::SyncAutostartEntries(machine.Folder(), Xdg()));
    EXPECT_FALSE(fs::exists(Entry("Mine")));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(config_.Autostart() / "editor.desktop"));
}

TEST_F(RunKeyEntries, OnlyWithAutostartXdg) {
    // Default settings do not write entries, so the autostart folder is never even created.
    TempMachine machine;  // autostart=none
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, "Kestrand", "C:\\k.exe"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(config_.Autostart()));
    // Switched on, the existing values get their entries; off, they go.
    layer::Settings settings = Xdg();
    // Switching on and syncing writes entries for values already in the registry; switching off
    // and syncing removes them again.
    ASSERT_TRUE(layer::SyncAutostartEntries(machine.Folder(), settings));
    EXPECT_TRUE(fs::exists(Entry("Kestrand")));
    settings.autostart = "none";
    ASSERT_TRUE(layer::SyncAutostartEntries(machine.Folder(), settings));
    EXPECT_FALSE(fs::exists(Entry("Kestrand")));
}

TEST_F(RunKeyEntries, WhatCannotBeWrittenIsJournaledAndTheValueStillWritten) {
    {
        // No desk recorded: there is nothing an entry could run.
        layer::Settings settings = Xdg();
        // The registry write still succeeds, but no entry appears, and exactly one autostart line
        // is journaled whose second field names the desk.
        settings.deskPath.clear();
        TempMachine machine(settings);
        ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, "Kestrand", "C:\\k.exe"), ERROR_SUCCESS);
        EXPECT_FALSE(fs::exists(Entry("Kestrand")));
        auto failed = testing_support::JournalEntries(machine, "autostart");
        ASSERT_EQ(failed.size(), 1u);
        // at(1) throws when the line has fewer than two fields, failing the test instead of
        // reading past the end.
        EXPECT_NE(failed[0].fields.at(1).find("desk"), std::string::npos);
    }
    {
        // A folder anyone may write in is not one a log-on should run from.
        fs::create_directories(config_.Autostart());
        // perms::all makes the folder mode 0777, writable by anyone, so the entry is refused and
        // the journaled reason speaks of the user's own folder.
        fs::permissions(config_.Autostart(), fs::perms::all);
        TempMachine machine(Xdg());
        ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, "Kestrand", "C:\\k.exe"), ERROR_SUCCESS);
        EXPECT_FALSE(fs::exists(Entry("Kestrand")));
        auto failed = testing_support::JournalEntries(machine, "autostart");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed[0].fields.at(1).find("user's own"), std::string::npos);
    }
}

}  // namespace
