// The system's language: GetSystemDefaultLangID answers the machine's `lang`
// setting, so a test picks the language by machine.
// Tested through lang_test.cpp.
#pragma once

#include "platform/calls/kernel/win_base.h"

LANGID GetSystemDefaultLangID();
