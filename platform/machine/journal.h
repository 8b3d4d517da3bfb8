// The journal of a machine: the file `journal` in its folder, one event a
// line, each written with a single append (O_APPEND), so that the events of
// every process of the machine land whole and in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace layer {

namespace fs = std::filesystem;

// Appends one line: MONOTONIC_US TAB WALL_TIME TAB PID TAB KIND TAB FIELDS...
// Tabs and line ends inside fields are written as \t, \n and \r so that a
// line is always one event.
void Journal(std::string_view kind, const std::vector<std::string>& fields);

struct JournalEntry {
    uint64_t monotonicUs = 0;
    std::string wallTime;
    int pid = 0;
    std::string kind;
    std::vector<std::string> fields;
};
std::optional<JournalEntry> ParseJournalLine(std::string_view line);
std::vector<JournalEntry> ReadJournal(const fs::path& journalFile);
std::string EscapeField(std::string_view text);
std::string UnescapeField(std::string_view text);
// A hexadecimal digit's value (either case), -1 for any other character.
int HexDigitValue(char c);

// Monotonic clock in microseconds (the journal's first column).
uint64_t MonotonicMicros();

}  // namespace layer
