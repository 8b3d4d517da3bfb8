// A desktop's side of the RemoteDesktop portal, for tests: a back end that
// the real front end (xdg-desktop-portal) is pointed at, which records what
// the front end asks of it and answers as the test says, and the front end
// itself, started on the test's private bus and ended with the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bus_service.h"

typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GError GError;

namespace testing_support {

// One call the front end made to the back end.
struct PortalCall {
    std::string method;  // CreateSession, SelectDevices, Start, NotifyKeyboardKeysym...
    std::string session;
    std::string options;  // the a{sv} options as GVariant text
    int32_t keySym = 0;   // NotifyKeyboardKeysym only
    uint32_t state = 0;   // 1 pressed, 0 released
};

// org.freedesktop.impl.portal.RemoteDesktop under the bus name `BusName()`,
// on a thread and main context of its own.
class PortalBackEnd {
  public:
    static constexpr char kDesktop[] = "kestrandtest";  // its UseIn desktop
    static std::string BusName();

    explicit PortalBackEnd(const std::string& busAddress);
    PortalBackEnd(const PortalBackEnd&) = delete;
    PortalBackEnd& operator=(const PortalBackEnd&) = delete;

    bool Running() const { return service_.Running(); }
    // The Response code Start answers with: 0 granted, 1 the person said no.
    void AnswerStartWith(uint32_t code);
    std::vector<PortalCall> Calls() const;
    // Ends the newest session as the desktop would (its Closed signal).
    void CloseSession();

    // Writes the .portal file that names this back end into `folder`.
    static void WritePortalFile(const std::filesystem::path& folder);

  private:
    static void OnMethod(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant*, GDBusMethodInvocation*, void*);
    static GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GError**, void*);
    void Record(PortalCall call);

    static const GDBusInterfaceVTable kVTable;

    mutable std::mutex lock_;
    std::vector<PortalCall> calls_;
    uint32_t startAnswer_ = 0;
    std::string lastSession_;
    unsigned lastSessionObject_ = 0;
    BusService service_;  // last: its thread stops before the rest goes
};

// The real xdg-desktop-portal on the bus at `busAddress`, choosing the
// back ends in `portalsFolder` for PortalBackEnd::kDesktop.
class PortalFrontEnd {
  public:
    static constexpr char kProgram[] = "/usr/libexec/xdg-desktop-portal";

    PortalFrontEnd(const std::string& busAddress, const std::filesystem::path& portalsFolder,
                   const std::filesystem::path& logFile);
    ~PortalFrontEnd();
    PortalFrontEnd(const PortalFrontEnd&) = delete;
    PortalFrontEnd& operator=(const PortalFrontEnd&) = delete;

    // True once it owns org.freedesktop.portal.Desktop.
    bool Running() const { return running_; }

  private:
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace testing_support
