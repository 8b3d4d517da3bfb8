/*
 * Reports the system default language id from the current machine's settings.
 */
#include "platform/win_locale.h"

#include "platform/machine.h"

LANGID GetSystemDefaultLangID() {
    return layer::CurrentMachine().settings().LangId();
}
