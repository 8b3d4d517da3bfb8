// Implements win_locale.h.
#include "platform/calls/kernel/win_locale.h"

#include "platform/machine/machine.h"

// Read from the current machine's settings on every call, never cached.
LANGID GetSystemDefaultLangID() {
    return layer::CurrentMachine().settings().LangId();
}
