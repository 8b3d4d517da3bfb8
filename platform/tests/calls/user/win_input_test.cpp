// Tests of platform/calls/user/win_input.h: keys into the journal and
// uinput, and where keys go when the machine says key_sink=xtest or auto
// (into the X client with the focus through XTest, on a display of its own;
// the portal's own tests are in portal_keys_test.cpp).
#include "platform/calls/user/win_input.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/calls/kernel/win_thread.h"
#include "platform/desktop/x_display.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_settings.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

using testing_support::JournalEntries;
using testing_support::TempMachine;
using testing_support::XServer;

// Upper bound on how long each injector thread may run before its wait fails.
constexpr DWORD kDeadlineMs = 30000;

// The search resumes one character past each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(KeyJournal, EachEventIsOneLineWithItsFields) {
    TempMachine machine;
    struct Case {
        // The first four members are the keybd_event arguments; fields are the journal columns
        // expected for that event.
        BYTE vk, scan;
        DWORD flags;
        ULONG_PTR extra;
        std::vector<std::string> fields;
    };
    // Flags show as unpadded hex (EXTENDEDKEY 0x1 plus KEYUP 0x2 gives 0x3), vk and scan as two
    // hex digits, and extra at full 64-bit width for ~0.
    const Case cases[] = {
        {VK_PRIOR, 0, 0, 0, {"0x21", "0x00", "0x0", "0x0"}},
        {VK_PRIOR, 0, KEYEVENTF_KEYUP, 0, {"0x21", "0x00", "0x2", "0x0"}},
        {VK_NEXT,
         0x51,
         KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP,
         0xbeef,
         {"0x22", "0x51", "0x3", "0xbeef"}},
        {0xa0,
         0xff,
         KEYEVENTF_EXTENDEDKEY,
         ~ULONG_PTR{0},
         {"0xa0", "0xff", "0x1", "0xffffffffffffffff"}},
    };
    for (const Case& c : cases)
        keybd_event(c.vk, c.scan, c.flags, c.extra);

    auto keys = JournalEntries(machine, "key");
    // One journal entry per keybd_event, kept in call order.
    ASSERT_EQ(keys.size(), std::size(cases));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].fields, cases[i].fields) << "event " << i;
        // The pid column is that of the process that called keybd_event.
        EXPECT_EQ(keys[i].pid, static_cast<int>(getpid()));
    }
    // Timestamps never go backwards from the first event to the last.
    EXPECT_LE(keys.front().monotonicUs, keys.back().monotonicUs);
}

// Parameters for one injector thread; index keeps each thread's tags apart from the others'.
struct Injector {
    int index = 0;
    int presses = 0;
};

DWORD WINAPI Inject(LPVOID parameter) {
    auto* injector = static_cast<Injector*>(parameter);
    for (int i = 0; i < injector->presses; ++i) {
        // The tag is index*1000+i; with 150 presses per thread the tags cannot collide, e.g.
        // thread 2, press 7 gives 2007.
        ULONG_PTR tag = static_cast<ULONG_PTR>(injector->index * 1000 + i);
        keybd_event(VK_NEXT, 0, 0, tag);
        // The key-up carries the same tag, so each tag should appear once with flags 0x0 and once
        // with 0x2.
        keybd_event(VK_NEXT, 0, KEYEVENTF_KEYUP, tag);
    }
    return 0;
}

TEST(KeyJournal, ConcurrentInjectionNeverInterleavesLines) {
    TempMachine machine;
    constexpr int kThreads = 6, kPresses = 150;
    Injector injectors[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        injectors[t] = {t, kPresses};
        threads[t] = CreateThread(nullptr, 0, Inject, &injectors[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    for (HANDLE thread : threads) {
        // Every thread must finish before the journal file is read, or lines would still be
        // missing.
        EXPECT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0);
        CloseHandle(thread);
    }

    // Every line of the file whole: eight columns, nothing else in it.
    std::ifstream in(machine.Paths().JournalFile());
    size_t lines = 0;
    std::multiset<std::string> seen;
    // A line torn by another thread's write would fail to parse or have the wrong kind or field
    // count.
    for (std::string line; std::getline(in, line); ++lines) {
        auto entry = layer::ParseJournalLine(line);
        ASSERT_TRUE(entry) << line;
        ASSERT_EQ(entry->kind, "key") << line;
        ASSERT_EQ(entry->fields.size(), 4u) << line;
        // The key combines flags and extra, e.g. "0x2/0x3ed".
        seen.insert(entry->fields[2] + "/" + entry->fields[3]);
    }
    // 2 events × 6 threads × 150 presses = 1800 lines.
    EXPECT_EQ(lines, size_t{2 * kThreads * kPresses});
    // Each press of each thread once down, once up.
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPresses; ++i) {
            char extra[32];
            // "0x%x" matches the journal's unpadded lowercase hex: 1005 gives "0x3ed".
            std::snprintf(extra, sizeof extra, "0x%x", t * 1000 + i);
            expected.insert(std::string("0x0/") + extra);
            expected.insert(std::string("0x2/") + extra);
        }
    }
    // A multiset comparison catches both lost and duplicated events.
    EXPECT_TRUE(seen == expected);
}

// Points the uinput sink at `path` for one test.
class DeviceOverride : testing_support::ScopedEnv {
  public:
    // Sets the uinput device environment variable for as long as this object lives.
    explicit DeviceOverride(const std::string& path) : ScopedEnv("KESTRAND_UINPUT_DEVICE", path) {}
};

layer::Settings UinputSettings() {
    layer::Settings settings;
    // Forces the uinput sink so that the device path is used instead of an automatic choice.
    settings.keySink = "uinput";
    return settings;
}

// Whatever is wrong with the device, it is said once, and the program goes on
// with its keys dropped.
TEST(KeyUinput, AnUnusableDeviceIsReportedOnceAndKeysAreDropped) {
    struct Case {
        const char* name;
        const char* relative;  // in the machine folder; empty: a host path
        const char* host;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", "no-such-device", "", "No such file or directory"},
        {"folder", "c", "", "Is a directory"},
        {"not uinput", "", "/dev/null", "not a usable uinput device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine(UinputSettings());
        // An empty relative name means the host path is used as it is; "c" is a directory inside
        // the machine folder.
        std::string path = *c.relative ? (machine.Folder() / c.relative).string() : c.host;
        DeviceOverride device(path);

        ::testing::internal::CaptureStderr();
        // Twenty key events in total, yet the report below must appear exactly once.
        for (int i = 0; i < 5; ++i) {
            keybd_event(VK_PRIOR, 0, 0, 0);
            keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP, 0);
            keybd_event(VK_NEXT, 0, 0, 0);
            keybd_event(VK_NEXT, 0, KEYEVENTF_KEYUP, 0);
        }
        std::string err = ::testing::internal::GetCapturedStderr();

        // Count is what proves the single report, not merely its presence.
        EXPECT_EQ(Count(err, "cannot send keys"), 1u) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // The message also says how to fix it: load the module, add the udev rule, or switch to
        // the journal sink.
        EXPECT_NE(err.find("modprobe uinput"), std::string::npos) << err;
        EXPECT_NE(err.find("SUBSYSTEM==\"misc\", TAG+=\"uaccess\""), std::string::npos) << err;
        EXPECT_NE(err.find("key_sink journal"), std::string::npos) << err;

        // The failure is also journaled once: "unavailable", the path, the reason, then the
        // advice.
        auto notes = JournalEntries(machine, "uinput");
        ASSERT_EQ(notes.size(), 1u);
        ASSERT_GE(notes[0].fields.size(), 4u);
        EXPECT_EQ(notes[0].fields[0], "unavailable");
        EXPECT_EQ(notes[0].fields[1], path);
        EXPECT_NE(notes[0].fields[2].find(c.reason), std::string::npos) << notes[0].fields[2];
        EXPECT_NE(notes[0].fields[3].find("modprobe uinput"), std::string::npos);
        // Dropped keys are not written as key entries either.
        EXPECT_TRUE(JournalEntries(machine, "key").empty());
    }
}

// A key this sink has no Linux key for is noted once, and does not touch the
// device.
TEST(KeyUinput, OtherKeysAreNotedOnceAndNotSent) {
    TempMachine machine(UinputSettings());
    // The path does not exist, so any attempt to open it would print the failure report.
    DeviceOverride device((machine.Folder() / "no-such-device").string());
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // Neither 0x41 nor 0x0d has a Linux key in this sink; six 0x41 events still give only one
        // note.
        keybd_event(0x41, 0, 0, 0);
        keybd_event(0x41, 0, KEYEVENTF_KEYUP, 0);
    }
    keybd_event(0x0d, 0, 0, 0);
    // Empty stderr shows the device was never opened for these keys.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto notes = JournalEntries(machine, "uinput");
    // One note per distinct key, in the order each was first seen.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].fields, (std::vector<std::string>{"ignored", "0x41"}));
    EXPECT_EQ(notes[1].fields, (std::vector<std::string>{"ignored", "0x0d"}));
}

// ---- the key sinks ----

TEST(KeySink, AutoTakesUinputThenThePortalOrTheDisplayThenTheJournal) {
    const struct {
        // The four inputs passed to ChooseKeySink, and the sink expected from them.
        bool uinput, display, wayland, portal;
        const char* sink;
    } cases[] = {
        {true, true, false, false, "uinput"},   {true, false, true, true, "uinput"},
        {false, true, true, true, "portal"},    {false, false, true, true, "portal"},
        {false, true, false, true, "xtest"},    {false, true, false, false, "xtest"},
        {false, true, true, false, "journal"},  {false, false, false, false, "journal"},
        {false, false, true, false, "journal"}, {false, false, false, true, "journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uinput) + std::to_string(c.display) +
                     std::to_string(c.wayland) + std::to_string(c.portal));
        layer::KeySinkChoice choice =
            layer::ChooseKeySink(c.uinput, c.display, c.wayland, c.portal);
        EXPECT_EQ(choice.sink, c.sink);
        // A reason is given for every choice.
        EXPECT_FALSE(choice.why.empty());
    }
}

TEST(KeySink, XTestTypesPageUpIntoTheFocusedWindow) {
    XServer x;
    // Skipped rather than failed when no X server can be started.
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    layer::Settings settings;
    // Points the machine at this test server and forces the XTest sink.
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    ASSERT_TRUE(layer::SetSetting(&settings, "key_sink", "xtest"));
    TempMachine machine(settings);

    // A window of another client, with the focus, as a browser would be.
    testing_support::KeyReader reader(x, "reader");
    // The reader's window holds the focus, so the injected keys go to it.
    ASSERT_TRUE(reader.Ready());

    keybd_event(VK_PRIOR, 0, 0, 0);
    keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP, 0);

    // A press and a release of the key whose symbol is Prior.
    std::vector<std::pair<uint8_t, xcb_keycode_t>> keys;
    // Collects at most two events, stopping early if none arrives within 10 seconds.
    while (keys.size() < 2) {
        auto key = reader.Next(10000);
        if (!key)
            break;
        keys.emplace_back(key->press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key->code);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].first, XCB_KEY_PRESS);
    EXPECT_EQ(keys[1].first, XCB_KEY_RELEASE);
    layer::XDisplay* display = layer::XDisplay::Get(x.Name());
    ASSERT_NE(display, nullptr);
    // The keycode depends on the server's keymap, so the check goes through the display's keysym
    // lookup.
    EXPECT_EQ(display->KeySym(keys[0].second), 0xff55u);  // Prior
    // The release must be of the same key as the press.
    EXPECT_EQ(keys[1].second, keys[0].second);
}

}  // namespace
