// Implements win_system_folder.h.
#include "platform/calls/kernel/win_system_folder.h"

#include "platform/calls/kernel/family_calls.h"

namespace {

constexpr char kWindowsFolder[] = "C:\\Windows";

template <class Char>
UINT CopyOut(Char* buffer, UINT size) {
    constexpr UINT length = sizeof kWindowsFolder - 1;
    // A null buffer, or one too short for the 10 characters plus terminator, writes nothing and
    // returns 11, the size needed.
    if (!buffer || size < length + 1)
        return length + 1;
    // Copies through i == length so the terminator is written too; the return then leaves it out.
    for (UINT i = 0; i <= length; ++i)
        buffer[i] = static_cast<Char>(kWindowsFolder[i]);
    return length;
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    if (layer::RefuseWideCall())
        return 0;
    return CopyOut(buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return CopyOut(buffer, size);
}
