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

namespace layer {

namespace fs = std::filesystem;

struct Settings {
    std::string family = "nt";  // nt or 9x
    std::string lang = "0409";  // LANGID in hex
    int oemCp = 437;
    int ansiCp = 1252;
    std::string programFiles = "C:\\Program Files";
    std::string keySink = "journal";  // journal or uinput
    std::string msgbox = "auto";      // auto or wait
    std::string viewer;               // what "notepad" runs; empty: record only
    std::string desktop = "1024x768";
    // Drive letters (upper case) other than C: mapped to host folders.
    std::map<char, std::string> drives = {{'Z', "/"}};
    // Settings later parts of the layer add; kept and written back as they are.
    std::map<std::string, std::string> other;

    bool Is9x() const { return family == "9x"; }
    uint16_t LangId() const;
    int DesktopWidth() const;
    int DesktopHeight() const;
};

// The code pages a language implies: {oem, ansi}.
std::pair<int, int> CodePagesForLanguage(uint16_t langId);

// Parses a settings file's text; unknown names go to `other`.
// Returns an error text, or nothing when the text was well formed.
std::optional<std::string> ParseSettings(std::string_view text, Settings* settings);
std::string FormatSettings(const Settings& settings);
// Checks and applies one setting by name, as `desk machine set` does.
std::optional<std::string> ApplySetting(Settings* settings, const std::string& name,
                                        const std::string& value);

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
std::optional<std::string> CreateMachine(const fs::path& folder, const Settings& settings);
// Loads an existing machine's settings.
std::optional<std::string> LoadMachine(const fs::path& folder, Settings* settings);
// Rewrites the settings file atomically.
std::optional<std::string> SaveSettings(const fs::path& folder, const Settings& settings);

// Writes `text` to `target` durably: a new file beside it, flushed, renamed
// over the old one. Readers see the old or the new text, never a mix.
// Without `flush` the rename still keeps readers from a mix, but a crash of
// the machine may lose the text (for run state, which dies with it anyway).
std::optional<std::string> WriteFileAtomically(const fs::path& target, std::string_view text,
                                               bool flush = true);
std::optional<std::string> ReadWholeFile(const fs::path& file, std::string* text);
// The `key=value` lines of a record file (run state, saved pictures), values
// as written: a later line wins, a line without '=' is passed over.
std::map<std::string, std::string> ParseRecordText(const std::string& text);

// ---- journal ----
// Appends one line: MONOTONIC_US TAB WALL_TIME TAB PID TAB KIND TAB FIELDS...
// Tabs and line ends inside fields are written as \t, \n and \r so that a
// line is always one event.
void Journal(std::string_view kind, const std::vector<std::string>& fields);

struct JournalEntry {
    uint64_t monotonicUs = 0;
    std::string wallTime;
    int pid = 0;
    std::string kind;
    std::vector<std::string> fields;
};
std::optional<JournalEntry> ParseJournalLine(std::string_view line);
std::vector<JournalEntry> ReadJournal(const fs::path& journalFile);
std::string EscapeField(std::string_view text);
std::string UnescapeField(std::string_view text);
// A hexadecimal digit's value (either case), -1 for any other character.
int HexDigitValue(char c);

// Monotonic clock in microseconds (the journal's first column).
uint64_t MonotonicMicros();

}  // namespace layer
