// Whole files: a write replaces the old text whole and leaves no temporary
// file, private whatever the umask; a missing file is an error; record text
// is key=value lines where a later line wins.
#include "platform/machine/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/base/win_errors.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;

TEST(WholeFile, WriteReplacesWholeAndPrivately) {
    TempMachine machine;
    fs::path file = machine.Folder() / "note";
    mode_t old = ::umask(0);
    ASSERT_TRUE(
        layer::WriteFileAtomically(file, "first, longer text", layer::Durability::kFlushed));
    ::umask(old);
    ASSERT_TRUE(layer::WriteFileAtomically(file, "second", layer::Durability::kRenameOnly));
    auto text = layer::ReadWholeFile(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "second");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::directory_iterator(machine.Folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("note.")) << entry.path();

    auto missing = layer::ReadWholeFile(machine.Folder() / "missing");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.status().code(), uint32_t(ERROR_FILE_NOT_FOUND));
    // A folder that is not there cannot take the new file: nothing is made.
    EXPECT_FALSE(layer::WriteFileAtomically(machine.Folder() / "no" / "note", "x",
                                            layer::Durability::kRenameOnly));
    EXPECT_FALSE(fs::exists(machine.Folder() / "no"));
}

TEST(WholeFile, RecordTextLaterLinesWin) {
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(layer::ParseRecordText("a=1\nb=x=y\nno equals\na=2\n=empty key\nc=\n"),
              (Map{{"a", "2"}, {"b", "x=y"}, {"", "empty key"}, {"c", ""}}));
    EXPECT_EQ(layer::ParseRecordText(""), Map{});
}

}  // namespace
