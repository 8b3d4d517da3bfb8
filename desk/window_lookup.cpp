#include "desk/window_lookup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "desk/commands.h"

namespace desk {

namespace fs = std::filesystem;

bool FindMachine(fs::path* folder) {
    *folder = layer::DefaultMachineFolder();
    return fs::exists(*folder / "settings");
}

std::string Field(const layer::RunRecord& r, const std::string& name) {
    auto it = r.fields.find(name);
    return it == r.fields.end() ? std::string() : it->second;
}

uint64_t Number(const std::string& text, bool* ok) {
    char* end = nullptr;
    uint64_t value = std::strtoull(text.c_str(), &end, 0);
    if (ok)
        *ok = !text.empty() && end && *end == '\0';
    return value;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '&')
            out += c;
    }
    return Lower(out);
}

std::vector<layer::RunRecord> ByOwnerAndHandle(const fs::path& folder, const char* kind) {
    auto records = layer::ListRecords(folder, kind);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.pid, Number(Field(a, "handle"))) <
               std::make_pair(b.pid, Number(Field(b, "handle")));
    });
    return records;
}

int FindNamedWindow(const std::vector<layer::RunRecord>& windows, const std::string& name,
                    const char* noun, const layer::RunRecord** found, const char* everyClass) {
    std::vector<const layer::RunRecord*> matches;
    bool isNumber = false;
    uint64_t handle = Number(name, &isNumber);
    for (const auto& r : windows) {
        if (isNumber && Number(Field(r, "handle")) == handle)
            matches.push_back(&r);
    }
    if (matches.empty()) {
        for (const auto& r : windows) {
            if (Field(r, "title") == name)
                matches.push_back(&r);
        }
    }
    if (matches.empty()) {
        for (const auto& r : windows) {
            if (Lower(everyClass ? everyClass : Field(r, "class")) == Lower(name))
                matches.push_back(&r);
        }
    }
    if (matches.empty())
        return Fail(kMissing, std::string("no ") + noun + " " + name);
    if (matches.size() > 1)
        return Fail(kMissing,
                    std::string("several ") + noun + "s are " + name + "; name one by its handle");
    *found = matches.front();
    return kOk;
}

}  // namespace desk
