// The machine folder: found, created with a fresh system, loaded.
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

#include "platform/base/warning.h"
#include "platform/machine/private_files.h"
#include "platform/machine/registry_store.h"

namespace layer {

// An empty variable counts as unset. KESTRAND_MACHINE wins outright. Next comes
// $XDG_STATE_HOME/kestrand/machine, then $HOME/.local/state/kestrand/machine, with /tmp taking
// HOME's place when HOME is unset or empty.
fs::path DefaultMachineFolder() {
    if (const char* env = std::getenv("KESTRAND_MACHINE"); env && *env)
        return fs::path(env);
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        return fs::path(xdg) / "kestrand" / "machine";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "kestrand" / "machine";
}

// A lower-case letter is raised first, so 'c' and 'C' agree. C: is never looked up in the drive
// map. With Machine::At's default settings, only Z: (mapped to "/") resolves besides C:.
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

// Machine::At is used only to get the path. The whole file is replaced at once, never edited in
// place.
Status SaveMachineSettings(const fs::path& folder, const Settings& settings) {
    return WriteFileAtomically(Machine::At(folder).SettingsFile(), FormatSettings(settings),
                               Durability::kFlushed);
}

// A read failure passes through unchanged. A parse failure gets the settings file's path as
// context, so the message names both the file and the bad line.
Result<Settings> LoadMachineSettings(const fs::path& folder) {
    Result<std::string> text = ReadWholeFile(Machine::At(folder).SettingsFile());
    if (!text)
        return text.status();
    Result<Settings> settings = ParseSettings(*text);
    if (!settings)
        return settings.status().WithContext((Machine::At(folder).SettingsFile()).string());
    return settings;
}

namespace {

Status CannotCreate(const fs::path& what, const std::error_code& ec) {
    return Status::FromErrno(ec.value(), "cannot create " + what.string());
}

}  // namespace

// Steps run in order: private folders, drive C: and its Windows folder, program files, settings,
// devices, registry. The first failure returns at once and leaves what earlier steps made. An
// existing devices file is kept.
Status CreateMachineFolder(const fs::path& folder, const Settings& settings) {
    std::error_code ec;
    // The machine's own state is its owner's alone; the drives inside keep
    // the modes their programs give them.
    for (const fs::path& own : {folder, folder / "run"})
        if (Status made = MakePrivateFolder(own); !made)
            return made;
    for (const char* sub : {"c", "c/Windows"}) {
        fs::create_directories(folder / sub, ec);
        if (ec)
            return CannotCreate(folder / sub, ec);
    }
    // The program-files folder, when it lives on C:, exists on a fresh system.
    if (settings.programFiles.size() > 3 &&
        (settings.programFiles[0] == 'C' || settings.programFiles[0] == 'c')) {
        std::string rel = settings.programFiles.substr(3);
        // Backslashes become slashes so that a path such as "Apps\Tools" becomes two nested host
        // folders.
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        fs::create_directories(folder / "c" / rel, ec);
        if (ec)
            return CannotCreate(folder / "c" / rel, ec).WithContext("the program-files folder");
    }
    if (Status st = SaveMachineSettings(folder, settings); !st)
        return st;
    if (!fs::exists(Machine::At(folder).DevicesFile()))
        if (Status st =
                WriteFileAtomically(Machine::At(folder).DevicesFile(), "", Durability::kFlushed);
            !st)
            return st;
    return WriteFreshRegistry(folder, settings);
}

namespace {

// machineLock guards currentMachine in both CurrentMachine and ForgetCurrentMachine.
std::mutex machineLock;
Machine* currentMachine = nullptr;

}  // namespace

// The returned reference stays valid until ForgetCurrentMachine deletes the object, so it must not
// be held across that call.
const Machine& CurrentMachine() {
    std::lock_guard<std::mutex> guard(machineLock);
    if (currentMachine)
        return *currentMachine;
    fs::path folder = DefaultMachineFolder();
    Settings settings;
    Status st;
    // Whether the settings file exists decides between creating and loading. A folder holding
    // other files but no settings is set up as a fresh machine.
    if (!fs::exists(Machine::At(folder).SettingsFile())) {
        st = CreateMachineFolder(folder, settings);
    } else {
        Result<Settings> loaded = LoadMachineSettings(folder);
        st = loaded.status();
        if (loaded)
            settings = std::move(*loaded);
    }
    // Callers never see a failed machine: the process exits with status 1 after the warning.
    if (!st) {
        Warn("machine folder " + folder.string() + " unusable: " + st.text());
        std::exit(1);
    }
    currentMachine = new Machine(folder, settings);
    return *currentMachine;
}

void ForgetCurrentMachine() {
    std::lock_guard<std::mutex> guard(machineLock);
    delete currentMachine;
    currentMachine = nullptr;
    // The registry cache is dropped together with the machine.
    ForgetRegistryCache();
}

}  // namespace layer
