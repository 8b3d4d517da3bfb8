// The layer's handle table: every kernel object a program holds (file, device,
// serial port, thread, service) is an object here, and the program sees only a
// small number disguised as a HANDLE. Lookups of closed or unknown handles fail
// instead of touching freed memory.
//
// Tested through win_thread_test.cpp and win_files_test.cpp.
#pragma once

#include <memory>

#include "platform/calls/kernel/win_base.h"

namespace layer {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Called once when the last program handle goes; the object may still be
    // referenced by a thread that is using it, so it only releases what it owns.
    virtual void OnClose() {}

    // Reading and writing (files, serial ports, devices). The default is an
    // object that cannot be read or written.
    virtual BOOL Read(void* buffer, DWORD count, DWORD* done);
    virtual BOOL Write(const void* buffer, DWORD count, DWORD* done);

    // Waitable objects (threads): a descriptor that polls readable once the
    // object is signalled, or -1 for an object that cannot be waited on.
    virtual int WaitDescriptor() const { return -1; }
    virtual bool IsSignaled() const { return false; }
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the handle from the table; false (ERROR_INVALID_HANDLE) when unknown.
bool ReleaseHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace layer
