// desk keys: the keys programs injected (journal kind `key`), as a person
// reads them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desk/commands.h"
#include "desk/journal_reader.h"

namespace desk {

namespace {

const char kKeysUsage[] = "  desk keys [--follow]\n";

std::string KeyName(unsigned long vk) {
    switch (vk) {
        case 0x21:  // VK_PRIOR
            return "PageUp";
        case 0x22:  // VK_NEXT
            return "PageDown";
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "VK 0x%02lx", vk);
            return buf;
        }
    }
}

// A key line's fields are VK SCAN FLAGS EXTRA, each hex; a line too short to
// say which key it was is not shown.
void PrintKey(const std::string&, const layer::JournalEntry& entry) {
    if (entry.kind != "key" || entry.fields.size() < 3)
        return;
    unsigned long vk = std::strtoul(entry.fields[0].c_str(), nullptr, 16);
    unsigned long flags = std::strtoul(entry.fields[2].c_str(), nullptr, 16);
    constexpr unsigned long kKeyUp = 0x2;  // KEYEVENTF_KEYUP
    std::printf("%s\t%s\t%s\n", entry.wallTime.c_str(), KeyName(vk).c_str(),
                (flags & kKeyUp) ? "up" : "down");
}

int Keys(const Args& args) {
    bool follow = false;
    for (const std::string& a : args) {
        if (a == "--follow" && !follow)
            follow = true;
        else
            return Usage("keys");
    }
    return ReadJournalLines(follow, "# time\tkey\tstate", PrintKey);
}

Registration keysCommand({"keys", kKeysUsage, Keys});

}  // namespace

}  // namespace desk
