// What calls the machine's family has. The NT family has them all; the 9x
// family has only the narrow (A) calls and no service manager. There a wide
// (W) call, or any service-manager call, does nothing and fails with
// ERROR_CALL_NOT_IMPLEMENTED, as that family's own calls do. Every such call
// of the layer asks here, so the family's lacks are decided in one place.
#pragma once

namespace layer {

// Whether the family lacks the wide calls.
bool WideCallsMissing();
// The same for calls that report through GetLastError: when the wide calls are
// missing, sets the last error to ERROR_CALL_NOT_IMPLEMENTED and says so.
bool RefuseWideCall();
// Whether the family lacks the service manager (its calls, narrow or wide).
bool ServiceManagerMissing();

}  // namespace layer
