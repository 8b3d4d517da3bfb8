// Handle table and the last-error slot.
#include "platform/calls/kernel/handles.h"

#include <mutex>

#include "platform/base/lasting.h"
#include "platform/base/numbered_table.h"

namespace {

// Keeps the process's handle table and each thread's last error. RegisterHandle stores a shared
// object and hands its number out as a HANDLE, LookupHandle returns a shared reference, and
// ReleaseHandle takes the entry out under the table lock and only then calls OnClose. The last
// error is thread_local, so each thread sees only its own.
thread_local DWORD lastError = ERROR_SUCCESS;

// Multiples of 4 as on the platform; never 0 or -1.
using HandleTable = layer::NumberedTable<std::shared_ptr<layer::KernelObject>>;

HandleTable& Table() {
    static layer::Lasting<HandleTable> table(0x100, 4);
    return *table;
}

}  // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

namespace layer {

BOOL KernelObject::Read(void*, DWORD, DWORD* done) {
    if (done)
        *done = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::Write(const void*, DWORD, DWORD* done) {
    if (done)
        *done = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return reinterpret_cast<HANDLE>(table.Add(std::move(object)));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // An unknown or closed number gives nullptr; entries are shared references, so a found object
    // stays alive while the caller uses it.
    std::shared_ptr<KernelObject>* object = table.Find(reinterpret_cast<uintptr_t>(handle));
    return object ? *object : nullptr;
}

bool ReleaseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        if (!table.Take(reinterpret_cast<uintptr_t>(handle), &object)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    // OnClose runs after the lock is dropped, so a close that takes time does not block other
    // handle calls, and one that itself registers or releases a handle does not deadlock; the
    // taken reference keeps the object alive through it.
    object->OnClose();
    return true;
}

}  // namespace layer

BOOL CloseHandle(HANDLE handle) {
    return layer::ReleaseHandle(handle) ? TRUE : FALSE;
}
