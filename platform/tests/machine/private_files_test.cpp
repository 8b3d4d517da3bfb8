// Tests of platform/machine/private_files.h.
#include "platform/machine/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/serial_device.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDesk;
using testing_support::TempMachine;

// Checks that a machine's state files get private modes even under a permissive umask, while the
// simulated drive keeps ordinary ones. It also checks that the desk tool warns when the machine
// folder is opened to others. ModeOf returns a path's permission bits, or all bits set when stat
// fails, so a missing file never equals an expected mode. OpenUmask sets umask 022 for one test
// and restores the saved value when it is destroyed. The first test makes each kind of state
// through registry, serial-port and journal calls before comparing modes.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

// Keeps a permissive umask for one test, so that only the layer's own modes
// can make its files private.
class OpenUmask {
  public:
    // Under umask 022 new files would get 0644 and folders 0755, so 0600 and 0700 can only come
    // from the modes the layer asks for.
    OpenUmask() : saved_(::umask(022)) {}
    ~OpenUmask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

TEST(PrivateFiles, NewMachineStateIsTheOwnersAlone) {
    OpenUmask umask;
    TempMachine outer;
    const fs::path folder = outer.Folder() / "m";
    // The folder is created first, then made current by setting the variable and forgetting the
    // cached machine, so the calls below write into it.
    ASSERT_TRUE(layer::CreateMachineFolder(folder, layer::Settings()));
    setenv("KESTRAND_MACHINE", folder.c_str(), 1);
    layer::ForgetCurrentMachine();
    // Every kind of state file, made the way programs make them.
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Private", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(layer::AssignSerialDevice(folder, "COM1", "pty"));
    HANDLE port =
        CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle stays open through the mode checks and is closed only at the end.
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    layer::Journal("test", {"private"});

    // The empty name stands for the machine folder itself. Folders are expected at 0700 and every
    // file at 0600.
    const std::vector<std::pair<std::string, mode_t>> expected = {
        {"", 0700},        {"settings", 0600},          {"registry", 0600}, {"registry.lock", 0600},
        {"devices", 0600}, {"devices.lock", 0600},      {"journal", 0600},  {"COM1.lock", 0600},
        {"run", 0700},     {"registry.previous", 0600},
    };
    for (const auto& [name, mode] : expected)
        EXPECT_EQ(ModeOf(folder / name), mode) << (name.empty() ? "the machine folder" : name);
    // sawRecord keeps an empty run folder from passing the loop without a single check.
    bool sawRecord = false;
    for (const auto& entry : fs::directory_iterator(folder / "run")) {
        sawRecord = true;
        EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
    }
    EXPECT_TRUE(sawRecord);
    // The simulated drive is the programs': its folders keep the usual modes.
    EXPECT_EQ(ModeOf(folder / "c"), 0755u);
    EXPECT_EQ(ModeOf(folder / "c" / "Windows"), 0755u);

    CloseHandle(port);
    setenv("KESTRAND_MACHINE", outer.Folder().c_str(), 1);
    layer::ForgetCurrentMachine();
}

TEST(PrivateFiles, DeskWarnsOfAMachineOpenToOthers) {
    TempMachine machine;
    auto shown = RunDesk({"machine", "show"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.err.find("warning"), std::string::npos) << shown.err;
    // Adds read and search for group and others. show still exits 0 and prints the machine, but
    // its error output now carries the warning that was absent before.
    fs::permissions(machine.Folder(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
    shown = RunDesk({"machine", "show"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find("open to other users"), std::string::npos) << shown.err;
    EXPECT_NE(shown.out.find("family\tnt"), std::string::npos) << shown.out;
}

}  // namespace
