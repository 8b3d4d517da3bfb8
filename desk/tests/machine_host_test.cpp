// desk machine create --host: the user's own machine, chosen from the host
// (a fake by-id folder, DISPLAY, the locale variables, the uinput device),
// and what the user is told is still needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/serial_device.h"
#include "platform/machine/machine.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/private_bus.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_watcher.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHost;
using testing_support::RunDesk;
using testing_support::RunResult;
using testing_support::ScopedEnv;
using testing_support::TempMachine;
using testing_support::WriteHost;

using Env = std::optional<std::string>;

// A place for the new machine (inside a temporary one, which removes it),
// a by-id folder of the test's making and a uinput device that is there and
// writable, unless a case says otherwise.
class HostMachine : public testing::Test {
  protected:
    // Each case starts with an empty by-id folder and an empty uinput file, so the device counts
    // as present and writable unless a test removes it or changes its permissions; folder_ is not
    // made here, because creating it is the command's job.
    void SetUp() override {
        fs::create_directories(byId_);
        WriteHost(uinput_, "");
    }
    // Runs the command with the locale variables given (the others unset).
    RunResult Create(const Env& lcAll, const Env& lcMessages, const Env& lang,
                     const Env& display = std::nullopt) {
        // All seven variables are set only for this call, so one loop case's locale or DISPLAY
        // cannot leak into the next; the machine variable names folder_, which exists only once
        // the command has made it.
        ScopedEnv machine("KESTRAND_MACHINE", folder_.string()),
            hook("KESTRAND_TEST_SERIAL_BY_ID", byId_.string()), all("LC_ALL", lcAll),
            messages("LC_MESSAGES", lcMessages), language("LANG", lang), shown("DISPLAY", display),
            device("KESTRAND_UINPUT_DEVICE", uinput_.string());
        return RunDesk({"machine", "create", "--host"});
    }
    // Reads back what the command stored. A load failure is recorded as a non-fatal failure with
    // its status text, and default Settings are returned so the comparisons that follow fail
    // instead of dereferencing an empty result.
    layer::Settings Made() {
        auto loaded = layer::LoadMachineSettings(folder_);
        EXPECT_TRUE(loaded) << loaded.status().text();
        return loaded ? *loaded : layer::Settings();
    }
    // The marker returned on failure cannot equal any expected device path, so an unreadable COM1
    // entry shows up as a plain mismatch.
    std::string Com1() {
        auto device = layer::SerialDeviceOf(folder_, "COM1");
        return device ? *device : "<unreadable>";
    }
    // Removes the made machine so the next loop case can create one again; without it the next
    // create would be refused as an existing machine.
    void Forget() { fs::remove_all(folder_); }

    // Declared before the three paths so it is constructed first, because their initializers call
    // outer_.Folder().
    TempMachine outer_;
    fs::path folder_ = outer_.Folder() / "mine";
    fs::path byId_ = outer_.Folder() / "by-id";
    fs::path uinput_ = outer_.Folder() / "uinput";
};

// NAME<TAB>VALUE records, "need" lines apart.
struct Printed {
    // Every non-"need" line, keyed by its first field; a repeated name keeps the last value read.
    std::map<std::string, std::string> chosen;
    std::map<std::string, std::string> needs;  // what -> command
};

// Splits the output at its first tab per line. For "need\tdisplay\tCMD" the rest is split again,
// giving needs["display"] = "CMD"; "lang\t0407" gives chosen["lang"] = "0407". A line with no tab
// gets npos from find, and npos + 1 wraps to 0, so both name and value become the whole line.
Printed Parse(const std::string& out) {
    Printed p;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        std::string name = line.substr(0, tab), rest = line.substr(tab + 1);
        if (name == "need") {
            size_t second = rest.find('\t');
            p.needs[rest.substr(0, second)] = rest.substr(second + 1);
        } else {
            p.chosen[name] = rest;
        }
    }
    return p;
}

TEST_F(HostMachine, TheLanguageFollowsTheUsersLocale) {
    // An empty LC_ALL counts as unset: in the last case, LC_MESSAGES decides, giving zh_TW's 0404
    // and 950.
    const struct {
        Env lcAll, lcMessages, lang;
        const char* expected;
        // The OEM code page stored with the language, e.g. 932 with 0411. Every locale without an
        // entry of its own falls to 0409 and 437, including de-less ones like en_GB, C and unset.
        int oemCp;
    } cases[] = {
        {{}, {}, "de_DE.UTF-8", "0407", 850},
        {{}, {}, "de_AT", "0407", 850},
        {{}, {}, "ja_JP.UTF-8", "0411", 932},
        {{}, {}, "zh_CN.UTF-8", "0804", 936},
        {{}, {}, "zh_TW.UTF-8", "0404", 950},
        {{}, {}, "zh_HK.UTF-8", "0c04", 950},
        {{}, {}, "zh_SG.UTF-8", "0409", 437},
        {{}, {}, "en_GB.UTF-8", "0409", 437},
        {{}, {}, "fr_FR.UTF-8@euro", "0409", 437},
        {{}, {}, "C", "0409", 437},
        {{}, {}, {}, "0409", 437},
        // LC_ALL, then LC_MESSAGES, then LANG, as messages are picked.
        {"ja_JP.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8", "0411", 932},
        {{}, "de_DE.UTF-8", "ja_JP.UTF-8", "0407", 850},
        {"", "zh_TW.UTF-8", "de_DE.UTF-8", "0404", 950},
    };
    for (const auto& c : cases) {
        // Several cases expect the same code, so the label also carries LANG, shown as "-" when
        // unset, to tell them apart.
        SCOPED_TRACE(c.expected + (" from " + c.lang.value_or("-")));
        RunResult r = Create(c.lcAll, c.lcMessages, c.lang);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Parse(r.out).chosen["lang"], c.expected) << r.out;
        layer::Settings s = Made();
        EXPECT_EQ(s.lang, c.expected);
        EXPECT_EQ(s.oemCp, c.oemCp);
        Forget();
    }
}

// The chosen COM1, display and desktop helpers for three host set-ups. With two adapters, the one
// named "usb-a" wins although it was written second, so the choice does not follow the order of
// writing.
TEST_F(HostMachine, ChoosesTheReceiversPortTheDisplayAndTheDesktopsWays) {
    const struct {
        std::vector<std::string> adapters;  // entries of the by-id folder
        Env display;
        const char* com1;  // nullptr: whatever the host's fixed port gives
        const char* shownDisplay;
    } cases[] = {
        {{"usb-Pemvo_Receiver-if00-port0"}, {}, "usb-Pemvo_Receiver-if00-port0", "none"},
        {{"usb-b-port0", "usb-a-port0"}, ":5", "usb-a-port0", "x11"},
        {{}, ":0", nullptr, "x11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.com1 ? c.com1 : "no adapter");
        // Rebuilt per case so adapters from an earlier case are not seen.
        fs::remove_all(byId_);
        fs::create_directories(byId_);
        for (const std::string& a : c.adapters)
            WriteHost(byId_ / a, "");
        RunResult r = Create({}, {}, "en_US.UTF-8", c.display);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Printed p = Parse(r.out);
        EXPECT_EQ(p.chosen["machine"], folder_.string());
        if (c.com1) {
            // The port is printed and stored as the full path inside the by-id folder, not as the
            // bare entry name.
            EXPECT_EQ(p.chosen["COM1"], (byId_ / c.com1).string());
            EXPECT_EQ(Com1(), (byId_ / c.com1).string());
        } else {
            // Without an adapter only the fixed port can be chosen.
            EXPECT_TRUE(p.chosen["COM1"] == "/dev/ttyS0" || p.chosen["COM1"] == "none")
                << p.chosen["COM1"];
            // A "serial port" need appears exactly when no port could be chosen.
            EXPECT_EQ(p.needs.count("serial port"), p.chosen["COM1"] == "none" ? 1u : 0u);
        }
        EXPECT_EQ(p.chosen["display"], c.shownDisplay);
        // A "display" need appears exactly when DISPLAY was unset, which is also when the display
        // is "none".
        EXPECT_EQ(p.needs.count("display"), c.display ? 0u : 1u) << r.out;
        layer::Settings s = Made();
        EXPECT_EQ(s.display, c.shownDisplay);
        // These three are the same in every case, whatever adapters and display the host has.
        EXPECT_EQ(s.keySink, "auto");
        EXPECT_EQ(s.autostart, "xdg");
        EXPECT_EQ(s.viewer, "xdg-open");
        EXPECT_EQ(p.chosen["key_sink"], "auto");
        EXPECT_EQ(p.chosen["autostart"], "xdg");
        EXPECT_EQ(p.chosen["viewer"], "xdg-open");
        // A writable uinput device needs nothing more.
        EXPECT_EQ(p.needs.count("module uinput"), 0u) << r.out;
        Forget();
    }
}

TEST_F(HostMachine, SaysWhatIsStillNeededWithTheCommands) {
    // No uinput device: the module, and a way to the rule.
    fs::remove(uinput_);
    // An adapter is present so that only the uinput and display needs are printed; the expected
    // commands are compared as whole strings.
    WriteHost(byId_ / "usb-receiver", "");
    RunResult r = Create({}, {}, "C");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Printed p = Parse(r.out);
    EXPECT_EQ(p.needs["module uinput"],
              "sudo modprobe uinput  # loaded at every start once the "
              "package is in");
    EXPECT_EQ(p.needs["display"], "in your desktop session: desk machine set display x11");
    // Nothing is asked for the port, which the user may open.
    EXPECT_EQ(p.needs.count("group dialout"), 0u);
}

TEST_F(HostMachine, APortTheUserMayNotOpenYetIsChosenAndTheGroupNamed) {
    // Root ignores the permission bits, so the port would be openable and no group would be named.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every port";
    WriteHost(byId_ / "usb-receiver", "");
    // With all permissions removed, a non-root user cannot open the entry; it must still be chosen
    // as COM1.
    fs::permissions(byId_ / "usb-receiver", fs::perms::none);
    RunResult r = Create({}, {}, "C", ":0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Printed p = Parse(r.out);
    EXPECT_EQ(p.chosen["COM1"], (byId_ / "usb-receiver").string());
    ASSERT_EQ(p.needs.count("group dialout"), 1u) << r.out;
    // A prefix test: rfind(text, 0) can only match at position 0. Whatever follows the prefix is
    // not checked.
    EXPECT_EQ(p.needs["group dialout"].rfind("sudo usermod -aG dialout ", 0), 0u);
}

TEST_F(HostMachine, AnExistingMachineIsLeftUntouched) {
    ASSERT_EQ(Create({}, {}, "de_DE.UTF-8").exitCode, 0);
    const std::string before = ReadHost(folder_ / "settings");
    // A different locale and DISPLAY must not change the existing machine: exit 1, nothing on
    // stdout, and a byte-identical settings file.
    RunResult again = Create({}, {}, "ja_JP.UTF-8", ":0");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("a machine already exists in " + folder_.string()), std::string::npos)
        << again.err;
    EXPECT_EQ(ReadHost(folder_ / "settings"), before);

    // --host stands alone.
    ScopedEnv machine("KESTRAND_MACHINE", (outer_.Folder() / "other").string());
    // Pointed at a fresh folder so that exit 2 can only come from the arguments: --host with
    // --lang is a usage error, and no folder is made.
    EXPECT_EQ(RunDesk({"machine", "create", "--host", "--lang", "0407"}).exitCode, 2);
    EXPECT_FALSE(fs::exists(outer_.Folder() / "other"));
}

TEST_F(HostMachine, OnGnomeWithoutAPanelWatcherTheExtensionIsNamed) {
    testing_support::PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    // The command sees only the private bus, so only the test's own watcher, when present, can
    // answer.
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    const std::string enable = "gnome-extensions enable appindicatorsupport@rgcjonas.gmail.com";
    const struct {
        const char* desktop;
        bool watcher;
        // Only "GNOME" as a whole entry counts: "ubuntu:GNOME" is named, while "GNOME-Flashback",
        // which merely contains the word, is not.
        bool named;
    } cases[] = {
        {"ubuntu:GNOME", false, true},
        {"GNOME", false, true},
        {"GNOME", true, false},
        {"KDE", false, false},
        {"GNOME-Flashback", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + (c.watcher ? " with a watcher" : ""));
        // Made only for cases that have a watcher, and destroyed at the end of each iteration, so
        // it is never present for the next case.
        std::optional<testing_support::TestWatcher> watcher;
        if (c.watcher)
            watcher.emplace(bus);
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
        RunResult r = Create({}, {}, "C");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Printed p = Parse(r.out);
        EXPECT_EQ(p.needs.count("panel items on GNOME"), c.named ? 1u : 0u) << r.out;
        if (c.named) {
            EXPECT_EQ(p.needs["panel items on GNOME"].rfind(enable, 0), 0u);
        }
        Forget();
    }
}

}  // namespace
