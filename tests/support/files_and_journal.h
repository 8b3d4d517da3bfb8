// What many suites read back after a program ran: host files whole, the
// machine's journal, and registry values as `desk reg get` prints them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/temp_machine.h"

namespace testing_support {

// A host file's bytes; empty when it cannot be read.
std::string ReadHost(const std::filesystem::path& path);
// Writes a host file whole, making its folders first.
void WriteHost(const std::filesystem::path& path, const std::string& text);

// The machine's journal entries of one kind, oldest first.
std::vector<layer::JournalEntry> JournalEntries(const TempMachine& machine,
                                                const std::string& kind);
// The fields of the last message box the journal saw opened ("open",
// caption, text, buttons); empty when none was.
std::vector<std::string> LastOpenedBox(const TempMachine& machine);

// A value of the current machine's registry through `desk reg get`, without
// its line end; "<missing>" when desk finds none.
std::string DeskRegValue(const std::string& key, const std::string& value);

}  // namespace testing_support
