// An object of a test's own on a private bus under a well-known name, its
// calls answered on a thread and main context of its own: the plumbing the
// portal's test back end and its front end's stand-in share.
#pragma once

#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceInfo GDBusInterfaceInfo;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;
typedef struct _GVariant GVariant;

namespace testing_support {

class BusService {
  public:
    // Connects to the bus at `busAddress`, puts `vtable`'s object (called
    // with `data`) at `path` and takes `name`; Running() says whether all
    // went well. The owner's calls may come as soon as this returns.
    BusService(const std::string& busAddress, const std::string& name, const char* path,
               GDBusInterfaceInfo* interface, const GDBusInterfaceVTable* vtable, void* data);
    // Stops its thread first, so no call comes after.
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    bool Running() const { return connection_ != nullptr; }
    GDBusConnection* Connection() const { return connection_; }

  private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
};

// A value as GVariant prints it, for recording calls.
std::string VariantText(GVariant* value);

}  // namespace testing_support
