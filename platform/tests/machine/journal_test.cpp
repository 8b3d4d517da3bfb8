// The journal: lines that round-trip, whole lines from concurrent writers, and
// a journal that cannot be written said once.
#include "platform/machine/journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

using testing_support::TempMachine;

TEST(Journal, LinesRoundTripWithEscapes) {
    TempMachine machine;
    layer::Journal("key", {"0x21", "tab\there", "line\nbreak"});
    auto entries = layer::ReadJournal(machine.Paths().JournalFile());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "key");
    EXPECT_EQ(entries[0].pid, getpid());
    ASSERT_EQ(entries[0].fields.size(), 3u);
    EXPECT_EQ(entries[0].fields[1], "tab\there");
    EXPECT_EQ(entries[0].fields[2], "line\nbreak");
    EXPECT_GT(entries[0].monotonicUs, 0u);
}

TEST(Journal, ConcurrentProcessesNeverInterleave) {
    TempMachine machine;
    const int kChildren = 4, kLines = 200;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
            layer::ForgetCurrentMachine();
            for (int i = 0; i < kLines; ++i)
                layer::Journal("window", {std::string(300, static_cast<char>('a' + c))});
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t p : children)
        waitpid(p, nullptr, 0);
    auto entries = layer::ReadJournal(machine.Paths().JournalFile());
    ASSERT_EQ(entries.size(), static_cast<size_t>(kChildren * kLines));
    for (const auto& e : entries) {
        ASSERT_EQ(e.fields.size(), 1u);
        EXPECT_EQ(e.fields[0], std::string(300, e.fields[0][0]));
    }
}

// Whether the journal cannot be opened (a folder in its place) or cannot take
// the line (a full disk), the program goes on and says so on standard error
// once, naming the file; later events go unrecorded silently.
TEST(Journal, ThatCannotBeWrittenIsSaidOnce) {
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& journal);
        const char* reason;
    } cases[] = {
        {"cannot be opened", [](const fs::path& j) { fs::create_directory(j); }, "cannot open"},
        {"cannot be written", [](const fs::path& j) { fs::create_symlink("/dev/full", j); },
         "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine machine;
        const fs::path journal = machine.Paths().JournalFile();
        fs::remove(journal);
        c.spoil(journal);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i)
            layer::Journal("key", {"0x21"});
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find(journal.string()), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line only
    }
}

}  // namespace
