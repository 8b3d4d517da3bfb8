// Run state: one record file per published thing (see run_state.h).
#include "platform/machine/run_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace fs = std::filesystem;

std::string RunRecord::Field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

uint64_t ProcessStartTime(int pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    rest >> field;  // field 3: state
    if (field == "Z" || field == "X" || field == "x")
        return 0;
    for (int i = 4; i <= 22; ++i)
        rest >> field;  // field 22: start time
    return std::strtoull(field.c_str(), nullptr, 10);
}

bool IsOwnerAlive(int pid, uint64_t startTime) {
    uint64_t now = ProcessStartTime(pid);
    return now != 0 && now == startTime;
}

RecordOwner ThisProcess() {
    static const uint64_t start = ProcessStartTime(::getpid());
    return RecordOwner{::getpid(), start};
}

namespace {

std::string RecordFileName(std::string_view kind, int pid, std::string_view id) {
    return std::string(kind) + "." + std::to_string(pid) + "." + std::string(id);
}

Status WriteRecord(std::string_view kind, std::string_view id,
                   const std::map<std::string, std::string>& fields) {
    const Machine& machine = CurrentMachine();
    const fs::path run = machine.RunFolder();
    // Made with the machine; again here only when someone removed it, and
    // then for the owner alone as before.
    if (::mkdir(run.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        if (Status made = MakePrivateFolder(run); !made)
            return made.WithContext("the run folder");
    RecordOwner self = ThisProcess();
    std::string text =
        "pid=" + std::to_string(self.pid) + "\nstart=" + std::to_string(self.startTime) + "\n";
    for (const auto& [k, v] : fields) {
        text.append(k).append("=").append(EscapeField(v)).append("\n");
    }
    // Run state lives no longer than its processes: a record needs no flush
    // to disk, only the rename that keeps a reader from half a write.
    return WriteFileAtomically(run / RecordFileName(kind, self.pid, id), text,
                               Durability::kRenameOnly);
}

}  // namespace

Status PublishRunRecord(std::string_view kind, std::string_view id,
                        const std::map<std::string, std::string>& fields) {
    Status s = WriteRecord(kind, id, fields);
    if (!s)
        Journal("run_state", {"unpublished", std::string(kind), std::string(id), s.text()});
    return s;
}

void RemoveRecord(std::string_view kind, std::string_view id) {
    const Machine& machine = CurrentMachine();
    std::error_code ec;
    // Gone already (or never written) is what removing asks for.
    fs::remove(machine.RunFolder() / RecordFileName(kind, ::getpid(), id), ec);
}

std::vector<RunRecord> ListRecords(const fs::path& machineFolder, std::string_view kind) {
    std::vector<RunRecord> records;
    std::error_code ec;
    fs::directory_iterator it(Machine::At(machineFolder).RunFolder(), ec);
    if (ec)
        return records;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        size_t d1 = name.find('.');
        size_t d2 = d1 == std::string::npos ? d1 : name.find('.', d1 + 1);
        if (d2 == std::string::npos)
            continue;
        if (name.find(".new.") != std::string::npos)
            continue;  // a write in progress
        RunRecord r;
        r.kind = name.substr(0, d1);
        if (!kind.empty() && r.kind != kind)
            continue;
        r.pid = std::atoi(name.substr(d1 + 1, d2 - d1 - 1).c_str());
        r.id = name.substr(d2 + 1);
        Result<std::string> text = ReadWholeFile(entry.path());
        if (!text)
            continue;  // removed since it was listed
        for (const auto& [k, v] : ParseRecordText(*text)) {
            if (k == "start")
                r.startTime = std::strtoull(v.c_str(), nullptr, 10);
            else if (k != "pid")
                r.fields[k] = UnescapeField(v);
        }
        if (!IsOwnerAlive(r.pid, r.startTime)) {
            fs::remove(entry.path(), ec);  // its owner is gone
            continue;
        }
        records.push_back(std::move(r));
    }
    return records;
}

std::string HandleNumberText(uint64_t handle) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(handle));
    return text;
}

uint64_t ParseRecordNumber(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 0);
}

}  // namespace layer
