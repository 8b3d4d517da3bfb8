// A stand-in for the portal front end, for what the installed front end
// cannot show: it offers RemoteDesktop version 2, whose sessions persist and
// hand back a restore token (xdg-desktop-portal 1.16, Debian 12's, offers
// version 1). It answers every request at once, granting the keyboard (Start
// hands back the restore token "token-N" for its Nth session), and records
// the calls as the test back end does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bus_service.h"
#include "tests/support/portal_back_end.h"

namespace testing_support {

class PortalStandIn {
  public:
    explicit PortalStandIn(const std::string& busAddress);
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    bool Running() const { return service_.Running(); }
    std::vector<PortalCall> Calls() const;
    // Ends the newest session (its Closed signal).
    void CloseSession();

  private:
    static void OnMethod(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant*, GDBusMethodInvocation*, void*);
    static GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GError**, void*);

    static const GDBusInterfaceVTable kVTable;

    mutable std::mutex lock_;
    std::vector<PortalCall> calls_;
    std::string lastSession_;
    int sessions_ = 0;
    BusService service_;  // last: its thread stops before the rest goes
};

}  // namespace testing_support
