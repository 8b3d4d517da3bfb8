// The machine folder: found, created with a fresh system, loaded; and the
// run state.
#include "platform/machine/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/machine/registry_store.h"

namespace layer {

fs::path DefaultMachineFolder() {
    if (const char* env = std::getenv("KESTRAND_MACHINE"); env && *env)
        return fs::path(env);
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        return fs::path(xdg) / "kestrand" / "machine";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "kestrand" / "machine";
}

fs::path Machine::DriveRoot(char letter) const {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'C')
        return folder_ / "c";
    auto it = settings_.drives.find(letter);
    if (it == settings_.drives.end())
        return {};
    return fs::path(it->second);
}

Status SaveMachineSettings(const fs::path& folder, const Settings& settings) {
    return WriteFileAtomically(folder / "settings", FormatSettings(settings), Durability::kFlushed);
}

Result<Settings> LoadMachineSettings(const fs::path& folder) {
    Result<std::string> text = ReadWholeFile(folder / "settings");
    if (!text)
        return text.status();
    Result<Settings> settings = ParseSettings(*text);
    if (!settings)
        return settings.status().WithContext((folder / "settings").string());
    return settings;
}

namespace {

Status CannotCreate(const fs::path& what, const std::error_code& ec) {
    return Status::FromErrno(ec.value(), "cannot create " + what.string());
}

}  // namespace

Status CreateMachineFolder(const fs::path& folder, const Settings& settings) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return CannotCreate(folder, ec);
    for (const char* sub : {"c", "c/Windows", "run"}) {
        fs::create_directories(folder / sub, ec);
        if (ec)
            return CannotCreate(folder / sub, ec);
    }
    // The program-files folder, when it lives on C:, exists on a fresh system.
    if (settings.programFiles.size() > 3 &&
        (settings.programFiles[0] == 'C' || settings.programFiles[0] == 'c')) {
        std::string rel = settings.programFiles.substr(3);
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        fs::create_directories(folder / "c" / rel, ec);
        if (ec)
            return CannotCreate(folder / "c" / rel, ec).WithContext("the program-files folder");
    }
    if (Status st = SaveMachineSettings(folder, settings); !st)
        return st;
    if (!fs::exists(folder / "devices"))
        if (Status st = WriteFileAtomically(folder / "devices", "", Durability::kFlushed); !st)
            return st;
    return WriteFreshRegistry(folder, settings);
}

namespace {

std::mutex machineLock;
Machine* currentMachine = nullptr;

}  // namespace

const Machine& CurrentMachine() {
    std::lock_guard<std::mutex> guard(machineLock);
    if (currentMachine)
        return *currentMachine;
    fs::path folder = DefaultMachineFolder();
    Settings settings;
    Status st;
    if (!fs::exists(folder / "settings")) {
        st = CreateMachineFolder(folder, settings);
    } else {
        Result<Settings> loaded = LoadMachineSettings(folder);
        st = loaded.status();
        if (loaded)
            settings = std::move(*loaded);
    }
    if (!st) {
        std::fprintf(stderr, "kestrand layer: machine folder %s unusable: %s\n", folder.c_str(),
                     st.text().c_str());
        std::exit(1);
    }
    currentMachine = new Machine(folder, settings);
    return *currentMachine;
}

void ForgetCurrentMachine() {
    std::lock_guard<std::mutex> guard(machineLock);
    delete currentMachine;
    currentMachine = nullptr;
    ForgetRegistryCache();
}

// ---- run state ----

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

namespace {

std::string RecordFileName(std::string_view kind, int pid, std::string_view id) {
    return std::string(kind) + "." + std::to_string(pid) + "." + std::string(id);
}

uint64_t OwnStartTime() {
    static const uint64_t value = ProcessStartTime(getpid());
    return value;
}

}  // namespace

std::optional<std::string> PublishRecord(std::string_view kind, std::string_view id,
                                         const std::map<std::string, std::string>& fields) {
    const Machine& machine = CurrentMachine();
    std::error_code ec;
    fs::create_directories(machine.RunFolder(), ec);
    std::string text =
        "pid=" + std::to_string(getpid()) + "\nstart=" + std::to_string(OwnStartTime()) + "\n";
    for (const auto& [k, v] : fields) {
        text.append(k).append("=").append(EscapeField(v)).append("\n");
    }
    // Run state lives no longer than its processes: a record needs no flush
    // to disk, only the rename that keeps a reader from half a write.
    Status st = WriteFileAtomically(machine.RunFolder() / RecordFileName(kind, getpid(), id), text,
                                    Durability::kRenameOnly);
    return st ? std::nullopt : std::optional<std::string>(st.text());
}

void RemoveRecord(std::string_view kind, std::string_view id) {
    const Machine& machine = CurrentMachine();
    std::error_code ec;
    fs::remove(machine.RunFolder() / RecordFileName(kind, getpid(), id), ec);
}

std::vector<RunRecord> ListRecords(const fs::path& machineFolder, std::string_view kind) {
    std::vector<RunRecord> records;
    std::error_code ec;
    fs::directory_iterator it(machineFolder / "run", ec);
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
            continue;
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

}  // namespace layer
