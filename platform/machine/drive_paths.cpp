// Implements drive_paths.h.
#include "platform/machine/drive_paths.h"

#include <dirent.h>
#include <unistd.h>

#include <vector>

#include "platform/base/ascii.h"
#include "platform/linux/code_pages.h"
#include "platform/machine/machine.h"

namespace layer {

namespace {

// Appends one component, matching an existing entry of any case.
void AppendComponent(std::filesystem::path* at, const std::string& name) {
    std::error_code ec;
    std::filesystem::path exact = *at / name;
    if (std::filesystem::symlink_status(exact, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec) {
        *at = exact;
        return;
    }
    // Read with readdir rather than a directory_iterator: this scan runs for
    // every name about to be created, and building a path for each entry
    // cost more than reading the folder.
    if (DIR* dir = opendir(at->c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (SameNameIgnoringCase(entry->d_name, name)) {
                exact = *at / entry->d_name;
                break;
            }
        }
        closedir(dir);
    }
    *at = exact;
}

bool Exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found &&
           !ec;
}

// `rest` below `at` as written, when it has no "." or ".." and either the
// whole path or its folder exists as spelled (a missing last name then
// matches nothing of another case either, unless the folder holds one).
std::optional<std::filesystem::path> ExactPath(const std::filesystem::path& at,
                                               std::string_view rest) {
    std::filesystem::path folder = at;
    std::string last;
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\\/");
        std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (name.empty())
            continue;
        if (name == "." || name == "..")
            return std::nullopt;
        if (!last.empty())
            folder /= last;
        last = std::string(name);
    }
    if (last.empty())
        return std::nullopt;
    std::filesystem::path whole = folder / last;
    if (Exists(whole))
        return whole;
    if (!Exists(folder))
        return std::nullopt;
    std::filesystem::path resolved = folder;
    AppendComponent(&resolved, last);
    return resolved;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return EqualIgnoringAsciiCase(a, b);
}

std::optional<std::filesystem::path> ToHostPath(std::u16string_view path) {
    std::string text = WideToUtf8(path);
    if (text.empty())
        return std::nullopt;
    std::filesystem::path at;
    size_t pos = 0;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        std::filesystem::path root = CurrentMachine().DriveRoot(text[0]);
        if (root.empty())
            return std::nullopt;
        pos = 2;
        if (pos < text.size() && (text[pos] == '\\' || text[pos] == '/')) {
            at = root;
            ++pos;
        } else {
            // Drive-relative: the current folder when it is on that drive.
            char buf[4096];
            std::filesystem::path cwd = getcwd(buf, sizeof buf) ? buf : "";
            auto cwdDrive = ToDrivePath(cwd);
            at = (cwdDrive && LowerAscii(static_cast<char>((*cwdDrive)[0])) == LowerAscii(text[0]))
                     ? cwd
                     : root;
        }
    } else if (!text.empty() && (text[0] == '\\' || text[0] == '/')) {
        if (text.size() > 1 && (text[1] == '\\' || text[1] == '/'))
            return std::nullopt;  // UNC
        // Rooted without a drive: the root of the current drive.
        char buf[4096];
        std::filesystem::path cwd = getcwd(buf, sizeof buf) ? buf : "/";
        auto cwdDrive = ToDrivePath(cwd);
        at = cwdDrive ? CurrentMachine().DriveRoot(static_cast<char>((*cwdDrive)[0]))
                      : std::filesystem::path("/");
        pos = 1;
    } else {
        char buf[4096];
        if (!getcwd(buf, sizeof buf))
            return std::nullopt;
        at = buf;
    }
    // Most names are written as they are stored: one look at the whole path
    // (or at its folder, for a name about to be created) saves a look at
    // every level.
    if (auto quick = ExactPath(at, std::string_view(text).substr(std::min(pos, text.size()))))
        return quick;
    // ".." never climbs above the root of the drive the path is on.
    std::filesystem::path root = at;
    if (auto drive = ToDrivePath(at))
        root = CurrentMachine().DriveRoot(static_cast<char>((*drive)[0]));
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\\/", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // Never above the drive's root, as on the platform.
            if (at != root && at.has_parent_path() && at.parent_path() != at)
                at = at.parent_path();
            continue;
        }
        AppendComponent(&at, name);
    }
    return at;
}

std::optional<std::u16string> ToDrivePath(const std::filesystem::path& host) {
    std::filesystem::path abs = host.lexically_normal();
    const Machine& machine = CurrentMachine();
    std::vector<std::pair<char, std::filesystem::path>> roots;
    roots.emplace_back('C', machine.DriveRoot('C').lexically_normal());
    for (const auto& [letter, root] : machine.settings().drives)
        roots.emplace_back(letter, std::filesystem::path(root).lexically_normal());
    // The longest root that holds the path wins (C: inside the host's root).
    const std::pair<char, std::filesystem::path>* best = nullptr;
    size_t bestLen = 0;
    std::filesystem::path bestRel;
    for (const auto& r : roots) {
        std::string rootText = r.second.string();
        while (rootText.size() > 1 && rootText.back() == '/')
            rootText.pop_back();
        std::string absText = abs.string();
        while (absText.size() > 1 && absText.back() == '/')
            absText.pop_back();
        bool inside = absText == rootText || (absText.compare(0, rootText.size(), rootText) == 0 &&
                                              (rootText == "/" || absText[rootText.size()] == '/'));
        if (inside && (!best || rootText.size() > bestLen)) {
            best = &r;
            bestLen = rootText.size();
            bestRel = absText.size() > rootText.size()
                          ? std::filesystem::path(
                                absText.substr(rootText == "/" ? 1 : rootText.size() + 1))
                          : std::filesystem::path();
        }
    }
    if (!best)
        return std::nullopt;
    std::string out;
    out += best->first;
    out += ":\\";
    std::string rel = bestRel.string();
    for (char& c : rel)
        if (c == '/')
            c = '\\';
    out += rel;
    return Utf8ToWide(out);
}

}  // namespace layer
