// The machine folder: one folder holds a whole simulated computer.
//
//   settings      name=value lines (family, lang, code pages, program files,
//                 key sink, message boxes, viewer, desktop, drive map)
//   registry      the registry store (with registry.lock beside it)
//   c/            drive C:
//   devices       COM names to host devices, the simulated driver's state
//   run/          run state: one record file per window, tray icon, menu,
//                 message box or dialog, each naming its owning process
//   journal       one event a line, each written with a single append
//
// A program finds its machine from KESTRAND_MACHINE, else
// $XDG_STATE_HOME/kestrand/machine (~/.local/state/kestrand/machine), and
// reads the settings once. A missing machine is created with defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/whole_file.h"

namespace layer {

namespace fs = std::filesystem;

// Where the machine of this process lives (environment, then XDG default).
fs::path DefaultMachineFolder();

class Machine {
  public:
    explicit Machine(fs::path folder, Settings settings)
        : folder_(std::move(folder)), settings_(std::move(settings)) {}

    // The paths of a machine folder other than this process's machine (desk,
    // tests); its settings are the defaults, not read from the folder.
    static Machine At(fs::path folder) { return Machine(std::move(folder), Settings()); }

    const fs::path& Folder() const { return folder_; }
    const Settings& settings() const { return settings_; }

    fs::path SettingsFile() const { return folder_ / "settings"; }
    fs::path RegistryFile() const { return folder_ / "registry"; }
    fs::path RegistryLockFile() const { return folder_ / "registry.lock"; }
    // The store as it was before its last change, kept to heal a damaged one.
    fs::path RegistryPreviousFile() const { return folder_ / "registry.previous"; }
    fs::path DevicesFile() const { return folder_ / "devices"; }
    fs::path RunFolder() const { return folder_ / "run"; }
    fs::path JournalFile() const { return folder_ / "journal"; }
    // The simulated pointer, "X Y"; absent: the middle of the desktop.
    fs::path CursorFile() const { return folder_ / "cursor"; }
    // Host folder behind a drive letter; empty when the letter is not mapped.
    fs::path DriveRoot(char letter) const;

  private:
    fs::path folder_;
    Settings settings_;
};

// The machine of this process: found, loaded (and created when missing) at
// the first call. A machine that cannot be loaded ends the process with a
// message naming the folder, since nothing can run without one.
const Machine& CurrentMachine();
// Forgets the loaded machine so that the next call finds it afresh (tests move
// between temporary machines within one process).
void ForgetCurrentMachine();

// Creates a machine folder with a fresh system: settings, drive C:, the
// program-files folder, devices, run state, and a fresh registry.
Status CreateMachineFolder(const fs::path& folder, const Settings& settings);
// Loads an existing machine's settings.
Result<Settings> LoadMachineSettings(const fs::path& folder);
// Rewrites the settings file atomically.
Status SaveMachineSettings(const fs::path& folder, const Settings& settings);

}  // namespace layer
