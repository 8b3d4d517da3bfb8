// Implements files_and_journal.h.
#include "tests/support/files_and_journal.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace testing_support {

namespace fs = std::filesystem;

std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The read is binary, so CR/LF pairs arrive unchanged. A file that cannot be opened yields an
    // empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteHost(const fs::path& path, const std::string& text) {
    // create_directories has no error_code argument here, so a folder that cannot be made throws.
    // A failed write is not reported.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<layer::JournalEntry> JournalEntries(const TempMachine& machine,
                                                const std::string& kind) {
    std::vector<layer::JournalEntry> out;
    // The read journal is a temporary, so matching entries are moved out of it instead of copied.
    for (auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        if (e.kind == kind)
            out.push_back(std::move(e));
    return out;
}

std::vector<std::string> LastOpenedBox(const TempMachine& machine) {
    std::vector<std::string> box;
    for (const auto& e : JournalEntries(machine, "msgbox")) {
        // A later "open" entry overwrites an earlier one, so the last box opened wins. Entries
        // with no fields or another first field are passed over.
        if (!e.fields.empty() && e.fields[0] == "open")
            box = e.fields;
    }
    return box;
}

std::string DeskRegValue(const std::string& key, const std::string& value) {
    RunResult r = RunDesk({"reg", "get", key, value});
    if (r.exitCode != 0)
        return "<missing>";
    std::string out = r.out;
    // Only trailing line ends are removed, so "1\r\n" becomes "1", while spaces and inner line
    // breaks stay.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace testing_support
