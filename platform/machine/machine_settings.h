// A machine's settings, as its settings file holds them (name=value lines):
// the family, the language and its code pages, the program-files folder, where
// keys go, how message boxes answer, the viewer, the desktop's size and the
// drive map; names later parts of the layer add are kept as they are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/status.h"

namespace layer {

struct Settings {
    std::string family = "nt";  // nt or 9x
    std::string lang = "0409";  // LANGID in hex
    int oemCp = 437;
    int ansiCp = 1252;
    std::string programFiles = "C:\\Program Files";
    std::string keySink = "journal";  // journal, uinput, xtest, portal or auto
    std::string msgbox = "auto";      // auto or wait
    std::string viewer;               // what "notepad" runs; empty: record only
    std::string desktop = "1024x768";
    // none: windows are records and pictures only; x11: also on the X
    // display in DISPLAY; x11:NAME on the display NAME (such as :1).
    std::string display = "none";
    // none: the Run key starts programs under `desk logon` only; xdg: its
    // values also become XDG autostart entries of the user's desktop.
    std::string autostart = "none";
    // desk's absolute path, recorded by desk when it creates or sets up the
    // machine: what the machine's autostart entries run.
    std::string deskPath;
    // Drive letters (upper case) other than C: mapped to host folders.
    std::map<char, std::string> drives = {{'Z', "/"}};
    // Settings later parts of the layer add; kept and written back as they are.
    std::map<std::string, std::string> other;

    bool Is9x() const { return family == "9x"; }
    uint16_t LangId() const;
    int DesktopWidth() const;
    int DesktopHeight() const;
    bool HasDisplay() const { return display != "none"; }
    // The X display's name; empty for the one in DISPLAY.
    std::string XDisplayName() const;
};

// The code pages a language implies: {oem, ansi}.
std::pair<int, int> CodePagesForLanguage(uint16_t langId);

// Parses a settings file's text; unknown names go to `other`. A failure names
// the line that is wrong.
Result<Settings> ParseSettings(std::string_view text);
std::string FormatSettings(const Settings& settings);
// Checks and applies one setting by name, as `desk machine set` does.
Status SetSetting(Settings* settings, const std::string& name, const std::string& value);

}  // namespace layer
