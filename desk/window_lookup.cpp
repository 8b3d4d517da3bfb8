// Implements window_lookup.h.
#include "desk/window_lookup.h"

#include <cstdlib>
#include <utility>

#include "desk/commands.h"
#include "platform/base/ascii.h"
#include "platform/machine/machine.h"

namespace desk {

namespace fs = std::filesystem;

bool FindMachine(fs::path* folder) {
    *folder = layer::DefaultMachineFolder();
    // *folder is set even when there is no machine, so the caller can name it; a machine counts
    // only if its settings file exists.
    return fs::exists(layer::Machine::At(*folder).SettingsFile());
}

uint64_t Number(const std::string& text, bool* ok) {
    char* end = nullptr;
    // Base 0 accepts "12", "0x1a" and "010", which is octal 8; ok is false for empty text or
    // trailing characters such as "12a".
    uint64_t value = std::strtoull(text.c_str(), &end, 0);
    if (ok)
        *ok = !text.empty() && end && *end == '\0';
    return value;
}

std::string Lower(std::string text) {
    return layer::LowerAscii(text);
}

// For example "&Cancel" becomes "cancel".
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '&')
            out += c;
    }
    return Lower(out);
}

std::vector<WindowName> NamesOf(const std::vector<layer::WindowRecord>& windows) {
    std::vector<WindowName> names;
    for (const auto& w : windows)
        names.push_back({w.handle, w.title, w.className});
    return names;
}

// Three passes: handle, then exact title, then class without case; each later pass runs only if
// the earlier ones found nothing, so a number that matches no handle is still tried as a title.
int FindNamedWindow(const std::vector<WindowName>& windows, const std::string& name,
                    const char* noun, size_t* found) {
    std::vector<size_t> matches;
    bool isNumber = false;
    uint64_t handle = Number(name, &isNumber);
    for (size_t i = 0; i < windows.size(); ++i) {
        if (isNumber && windows[i].handle == handle)
            matches.push_back(i);
    }
    if (matches.empty()) {
        for (size_t i = 0; i < windows.size(); ++i) {
            if (windows[i].title == name)
                matches.push_back(i);
        }
    }
    if (matches.empty()) {
        for (size_t i = 0; i < windows.size(); ++i) {
            if (Lower(windows[i].className) == Lower(name))
                matches.push_back(i);
        }
    }
    // On failure *found is left untouched and the message names the window by the given noun.
    if (matches.empty())
        return Fail(kMissing, std::string("no ") + noun + " " + name);
    if (matches.size() > 1)
        return Fail(kMissing,
                    std::string("several ") + noun + "s are " + name + "; name one by its handle");
    *found = matches.front();
    return kOk;
}

}  // namespace desk
