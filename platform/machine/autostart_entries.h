// The Run keys' values as XDG autostart entries of the user's desktop, for a
// machine whose setting autostart is `xdg`: logging on to the real desktop
// then starts them as `desk logon` does. Each value NAME of HKLM's or HKCU's
// Software\Microsoft\Windows\CurrentVersion\Run has the entry
// $XDG_CONFIG_HOME/autostart/kestrand-NAME.desktop (~/.config when that is
// not set), which runs
//
//   env KESTRAND_MACHINE=<machine folder> <desk> logon --value NAME
//
// with desk by the absolute path the machine recorded (setting `desk`). The
// entry names its machine (X-Kestrand-Machine), so entries of other machines
// are never touched. Entries are written whole (a new file renamed over the
// old), mode 0644, into a folder the user owns.
//
// The registry store calls FollowRunKeys whenever the names of the Run keys'
// values change, whoever changed them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/machine/registry_format.h"

namespace layer {

struct Settings;

// The two Run keys, HKLM's first: the order in which a log-on starts them.
const std::vector<std::vector<std::string>>& RunKeyPaths();
// The values of both Run keys by folded name, each name as first found.
std::map<std::string, std::string> RunValueNames(const RegistryKey& root);

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path AutostartFolder();
// kestrand-NAME.desktop, NAME with every byte but letters, digits, '.', '-'
// and '_' written as %XX, so that different names never share a file.
std::string AutostartFileName(std::string_view valueName);
// One argument of an entry's Exec line, quoted where the Desktop Entry rules
// want it; nothing for an argument no entry can hold (a control character).
std::optional<std::string> ExecArgument(std::string_view argument);
// The whole entry for one value; nothing when its name, the machine folder or
// desk's path cannot be written into one.
std::optional<std::string> AutostartEntryText(const std::filesystem::path& machineFolder,
                                              const std::string& deskPath,
                                              const std::string& valueName);

// Makes this machine's entries match its Run values: with autostart=xdg one
// entry for each value, written when missing or different and removed when
// its value has gone; with autostart=none none at all. The failures name
// what could not be written or removed (the rest is done all the same).
Status SyncAutostartEntries(const std::filesystem::path& machineFolder, const Settings& settings);
// After the Run keys' value names changed: the same, for a machine with
// autostart=xdg only; a failure is journaled.
void FollowRunKeys(const std::filesystem::path& machineFolder);

}  // namespace layer
