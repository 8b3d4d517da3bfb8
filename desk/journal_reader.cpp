// Implements journal_reader.h.
#include "desk/journal_reader.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "desk/commands.h"
#include "platform/machine/machine.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// Hands on every line completed since the last call; a line still being
// written waits in `partial`.
void HandNewLines(std::ifstream& in, std::string* partial, const JournalLineHandler& each) {
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        partial->append(buf, static_cast<size_t>(in.gcount()));
    in.clear();
    size_t start = 0;
    while (true) {
        size_t nl = partial->find('\n', start);
        if (nl == std::string::npos)
            break;
        std::string line = partial->substr(start, nl - start);
        start = nl + 1;
        if (auto entry = layer::ParseJournalLine(line))
            each(line, *entry);
    }
    partial->erase(0, start);
    std::fflush(stdout);
}

}  // namespace

int ReadJournalLines(bool follow, const std::string& header, const JournalLineHandler& each) {
    fs::path folder = layer::DefaultMachineFolder();
    if (!fs::exists(layer::Machine::At(folder).SettingsFile()))
        return Fail(kMissing, "no machine in " + folder.string());
    fs::path file = layer::Machine::At(folder).JournalFile();
    if (!fs::exists(file))
        std::ofstream(file, std::ios::app);
    // Watch before the first read, so that a line appended in between is
    // either read now or announced later.
    int watch = -1;
    if (follow) {
        watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, file.c_str(), IN_MODIFY) < 0)
            return Fail(kMissing, "cannot watch " + file.string());
    }
    if (!header.empty())
        std::printf("%s\n", header.c_str());
    std::ifstream in(file, std::ios::binary);
    std::string partial;
    HandNewLines(in, &partial, each);
    if (!follow)
        return kOk;
    char events[4096];
    while (read(watch, events, sizeof events) > 0)
        HandNewLines(in, &partial, each);
    close(watch);
    return kOk;
}

}  // namespace desk
