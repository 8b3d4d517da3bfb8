// The family's lacks, from the machine's `family` setting.
#include "platform/calls/kernel/family_calls.h"

#include "platform/calls/kernel/win_base.h"
#include "platform/machine/machine.h"

namespace layer {

bool WideCallsMissing() {
    return CurrentMachine().settings().Is9x();
}

bool RefuseWideCall() {
    if (!WideCallsMissing())
        return false;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return true;
}

bool ServiceManagerMissing() {
    return CurrentMachine().settings().Is9x();
}

}  // namespace layer
