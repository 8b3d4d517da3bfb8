// Keys through the desktop's RemoteDesktop portal (key_sink=portal, and auto
// under Wayland): the real xdg-desktop-portal front end on a private bus,
// with a test back end that records what the front end asks of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/portal_keys.h"
#include "platform/machine/machine_settings.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/portal_back_end.h"
#include "tests/support/portal_stand_in.h"
#include "tests/support/private_bus.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::JournalEntries;
using testing_support::PortalBackEnd;
using testing_support::PortalCall;
using testing_support::PortalFrontEnd;
using testing_support::PortalStandIn;
using testing_support::PrivateBus;
using testing_support::ReadHost;
using testing_support::ScopedEnv;
using testing_support::TempMachine;
using testing_support::WaitFor;

// The keysyms the desktop is expected to receive for VK_PRIOR and VK_NEXT.
constexpr int32_t kPrior = 0xff55, kNext = 0xff56;

// Keeps the back end's recorded calls of one method, in the order they were made.
std::vector<PortalCall> CallsOf(const PortalBackEnd& backEnd, const std::string& method) {
    std::vector<PortalCall> found;
    for (const PortalCall& call : backEnd.Calls()) {
        if (call.method == method)
            found.push_back(call);
    }
    return found;
}

// Each Press makes two key events, a down and then an up, which the portal receives with states 1
// and 0.
void Press(BYTE vk) {
    keybd_event(vk, 0, 0, 0);
    keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
}

// The fixture owns the private bus, the session-bus variable pointing at it, the machine and both
// portal processes. Members are destroyed in reverse order, so the front end goes first and the
// bus last.
class PortalKeys : public ::testing::Test {
  protected:
    // The order matters. The bus must run and its address be set before the machine and the portal
    // processes are made, and the back end's portal file must be written before the front end is
    // started with that folder.
    void Start(const std::string& keySink) {
        if (::access(PortalFrontEnd::kProgram, X_OK) != 0)
            GTEST_SKIP() << PortalFrontEnd::kProgram << " is not installed (xdg-desktop-portal)";
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->Running())
            GTEST_SKIP() << "dbus-daemon is not installed or did not start";
        // Set before anything connects, so later connections to the session bus reach the private
        // one.
        busEnv_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
        layer::Settings settings;
        ASSERT_TRUE(layer::SetSetting(&settings, "key_sink", keySink));
        machine_ = std::make_unique<TempMachine>(settings);
        backEnd_ = std::make_unique<PortalBackEnd>(bus_->Address());
        ASSERT_TRUE(backEnd_->Running());
        // The portals folder sits inside the machine folder and is passed to the front end along
        // with its log file.
        auto portals = machine_->Folder() / "test-portals";
        PortalBackEnd::WritePortalFile(portals);
        frontEnd_ = std::make_unique<PortalFrontEnd>(bus_->Address(), portals,
                                                     machine_->Folder() / "front-end.log");
        ASSERT_TRUE(frontEnd_->Running()) << "see " << machine_->Folder() / "front-end.log";
    }

    // Each key event that reaches the desktop is one NotifyKeyboardKeysym call, so one Press
    // counts two.
    size_t KeysSeen() const { return CallsOf(*backEnd_, "NotifyKeyboardKeysym").size(); }

    std::unique_ptr<PrivateBus> bus_;
    // Optional, so the variable is set only once the bus exists and its address is known.
    std::optional<ScopedEnv> busEnv_;
    std::unique_ptr<TempMachine> machine_;
    std::unique_ptr<PortalBackEnd> backEnd_;
    std::unique_ptr<PortalFrontEnd> frontEnd_;
};

TEST_F(PortalKeys, AutoTakesThePortalUnderWaylandAndThePagesReachTheDesktop) {
    // With WAYLAND_DISPLAY set and the uinput device pointing at a missing path, "auto" is
    // expected to choose the portal.
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-kestrand-test");
    ScopedEnv noUinput("KESTRAND_UINPUT_DEVICE", "/nonexistent/uinput");
    Start("auto");

    Press(VK_PRIOR);
    Press(VK_NEXT);
    // Four calls: a down and an up for each of the two keys.
    ASSERT_TRUE(WaitFor([&] { return KeysSeen() >= 4; })) << KeysSeen();

    // One session, asked for the keyboard, then the keys pressed and released.
    std::vector<PortalCall> calls = backEnd_->Calls();
    // Three session calls plus four key calls. The session is made once, not once per key.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].method, "CreateSession");
    EXPECT_EQ(calls[1].method, "SelectDevices");
    // In the RemoteDesktop portal, device type 1 is the keyboard.
    EXPECT_NE(calls[1].options.find("'types': <uint32 1>"), std::string::npos) << calls[1].options;
    EXPECT_EQ(calls[2].method, "Start");
    // Each pair is a keysym and a state: 1 for pressed, 0 for released.
    const std::pair<int32_t, uint32_t> expected[] = {
        {kPrior, 1}, {kPrior, 0}, {kNext, 1}, {kNext, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[3 + i].keySym, expected[i].first) << i;
        EXPECT_EQ(calls[3 + i].state, expected[i].second) << i;
        // Every key goes to the one session created first.
        EXPECT_EQ(calls[3 + i].session, calls[0].session);
    }

    // One "keys" entry records the chosen sink, the portal's start is journaled, and no key is
    // journaled while keys reach the desktop.
    auto sink = JournalEntries(*machine_, "keys");
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink[0].fields.at(1), "portal");
    EXPECT_EQ(JournalEntries(*machine_, "portal").at(0).fields.at(0), "started");
    EXPECT_TRUE(JournalEntries(*machine_, "key").empty());
}

TEST_F(PortalKeys, ARefusalIsSaidOnceAndTheKeysGoToTheJournal) {
    Start("portal");
    // The back end answers Start with response 1, a refusal, instead of granting the session.
    backEnd_->AnswerStartWith(1);  // the person said no

    testing::internal::CaptureStderr();
    Press(VK_NEXT);
    // Once refused, each key event goes to the journal instead, two entries per press.
    EXPECT_TRUE(WaitFor([&] { return JournalEntries(*machine_, "key").size() >= 2; }));
    Press(VK_NEXT);
    Press(VK_PRIOR);
    EXPECT_TRUE(WaitFor([&] { return JournalEntries(*machine_, "key").size() >= 6; }));
    std::string err = testing::internal::GetCapturedStderr();

    auto refused = JournalEntries(*machine_, "portal");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fields.at(0), "refused");
    EXPECT_EQ(refused[0].fields.at(1), "Start");
    // find and rfind agree only if the refusal message appears at most once. The next line
    // requires it to appear at all.
    EXPECT_EQ(err.find("did not allow"), err.rfind("did not allow")) << err;
    EXPECT_NE(err.find("did not allow"), std::string::npos) << err;
    // Asked once, never again in the program's life; no key reached the desktop.
    EXPECT_EQ(CallsOf(*backEnd_, "Start").size(), 1u);
    EXPECT_EQ(KeysSeen(), 0u);
    auto keys = JournalEntries(*machine_, "key");
    ASSERT_EQ(keys.size(), 6u);
    // 0x22 is VK_NEXT's down, the first event. 0x21 is VK_PRIOR's up, the sixth.
    EXPECT_EQ(keys[0].fields.at(0), "0x22");
    EXPECT_EQ(keys[5].fields.at(0), "0x21");
}

TEST_F(PortalKeys, AClosedSessionGivesWayToANewOneAtTheNextKey) {
    Start("portal");
    Press(VK_NEXT);
    ASSERT_TRUE(WaitFor([&] { return KeysSeen() >= 2; }));

    // Closing the session from the back end makes the machine journal "closed".
    backEnd_->CloseSession();  // the person stopped the sharing
    // The test waits for "closed" to be the last portal entry, so the next press surely follows
    // the close.
    ASSERT_TRUE(WaitFor([&] {
        auto portal = JournalEntries(*machine_, "portal");
        return !portal.empty() && portal.back().fields.at(0) == "closed";
    }));
    Press(VK_PRIOR);
    ASSERT_TRUE(WaitFor([&] { return KeysSeen() >= 4; }));

    // The press after the close made a second session with a different handle.
    auto sessions = CallsOf(*backEnd_, "CreateSession");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0].session, sessions[1].session);
    auto keys = CallsOf(*backEnd_, "NotifyKeyboardKeysym");
    // keys[2] is VK_PRIOR's down, the first key after the close, and it went to the new session.
    EXPECT_EQ(keys[2].session, sessions[1].session);
    EXPECT_EQ(keys[2].keySym, kPrior);
}

// The installed front end offers version 1, whose sessions cannot persist;
// a stand-in offering version 2 shows the restore token kept and passed.
TEST(PortalKeysPersisting, TheRestoreTokenIsKeptPrivateAndPassedToTheNextSession) {
    // Uses PortalStandIn in place of the installed front end, so no front-end program is needed.
    PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    PortalStandIn portal(bus.Address());
    ASSERT_TRUE(portal.Running());
    layer::Settings settings;
    ASSERT_TRUE(layer::SetSetting(&settings, "key_sink", "portal"));
    TempMachine machine(settings);
    // The file where the machine keeps the restore token.
    const auto token = layer::PortalTokenFile(machine.Folder());
    auto callsOf = [&](const std::string& method) {
        std::vector<PortalCall> found;
        for (const PortalCall& call : portal.Calls()) {
            if (call.method == method)
                found.push_back(call);
        }
        return found;
    };

    Press(VK_NEXT);
    ASSERT_TRUE(WaitFor([&] { return callsOf("NotifyKeyboardKeysym").size() >= 2; }));
    auto selects = callsOf("SelectDevices");
    ASSERT_EQ(selects.size(), 1u);
    // In the RemoteDesktop portal, persist_mode 2 asks for a session that lasts until it is
    // revoked.
    EXPECT_NE(selects[0].options.find("'persist_mode': <uint32 2>"), std::string::npos)
        << selects[0].options;
    // The first session has no token yet, so none is passed.
    EXPECT_EQ(selects[0].options.find("restore_token"), std::string::npos) << selects[0].options;
    // The token from the first Start is stored in the file. Mode 0600 lets only the owner read or
    // write it.
    EXPECT_EQ(ReadHost(token), "token-1");
    struct stat st {};
    ASSERT_EQ(::stat(token.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    portal.CloseSession();
    ASSERT_TRUE(WaitFor([&] {
        auto lines = JournalEntries(machine, "portal");
        return !lines.empty() && lines.back().fields.at(0) == "closed";
    }));
    Press(VK_PRIOR);
    ASSERT_TRUE(WaitFor([&] { return callsOf("NotifyKeyboardKeysym").size() >= 4; }));
    selects = callsOf("SelectDevices");
    ASSERT_EQ(selects.size(), 2u);
    // The second session's SelectDevices passes the stored token.
    EXPECT_NE(selects[1].options.find("'restore_token': <'token-1'>"), std::string::npos)
        << selects[1].options;
    // Tokens serve once: the new one replaced it.
    EXPECT_EQ(ReadHost(token), "token-2");
}

}  // namespace
