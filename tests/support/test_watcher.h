// A panel's side of the tray protocol for tests and benchmarks: owns
// org.kde.StatusNotifierWatcher on a private session bus, takes the items'
// registrations, counts their NewIcon signals and calls them.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/private_bus.h"

namespace testing_support {

class TestWatcher {
  public:
    explicit TestWatcher(const PrivateBus& bus);
    ~TestWatcher();
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    // The registered item's owner (its unique name), once there is one.
    std::optional<std::string> Item();
    int NewIcons() const { return newIcons_; }
    // A property of the item; the value (null on an error) is the caller's.
    GVariant* Property(const std::string& item, const char* name);
    // Calls `method` on `path`; the reply (null on an error, or when none
    // came within `timeoutMs`) is the caller's.
    GVariant* Call(const std::string& item, const char* path, const char* interface,
                   const char* method, GVariant* args, int timeoutMs = 10000);
    // The same, with the error of a failed call given to the caller.
    GVariant* CallWithError(const std::string& item, const char* path, const char* interface,
                            const char* method, GVariant* args, int timeoutMs, GError** error);
    bool HasOwner(const std::string& name);

  private:
    static void OnMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar* method, GVariant*, GDBusMethodInvocation* call,
                         gpointer data);
    static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer);
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* name, GVariant*, gpointer data);

    GDBusConnection* connection_ = nullptr;
    guint object_ = 0, signals_ = 0;
    std::mutex lock_;
    std::vector<std::string> items_;
    std::atomic<int> newIcons_{0};
};

}  // namespace testing_support
