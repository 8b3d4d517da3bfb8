// Reading the machine's journal from outside, once or following it.
//
// Shared by the commands that show the journal (desk journal, desk keys):
// each hands every whole line to its own printer. Following watches the file
// with inotify rather than polling, and runs until the process is killed.
#pragma once

#include <functional>
#include <string>

#include "platform/machine/journal.h"

namespace desk {

// Called for every whole, well-formed line, with the line as written.
using JournalLineHandler =
    std::function<void(const std::string& line, const layer::JournalEntry& entry)>;

// Prints `header` (a listing's '#' line, or nothing when empty), then hands
// the current machine's journal to `each`, line by line, flushing standard
// output after each batch; with `follow`, then waits for new lines and never
// returns on its own. kMissing (with the message printed) when there is no
// machine or the journal cannot be watched.
int ReadJournalLines(bool follow, const std::string& header, const JournalLineHandler& each);

}  // namespace desk
