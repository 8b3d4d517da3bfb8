// An open dialog's run-state record (dialog_record.h): written when what it
// says has changed, removed when the dialog goes. Tested through
// win_dialog_test.cpp.
#pragma once

#include "platform/base/status.h"
#include "platform/calls/user/open_dialogs.h"

namespace layer {

// Writes the dialog's record when what it says has changed: texts, places
// and visibility are read afresh each time. A failure (journaled by the
// store) is tried again at the next change.
Status PublishDialog(OpenDialog& dialog);
// Removes the record of a dialog taken out of the table.
void UnpublishDialog(const OpenDialog& dialog);

}  // namespace layer
