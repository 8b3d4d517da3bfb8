// desk machine create --host: the settings of a machine for this computer,
// chosen from what the host has (the receiver's serial port, the X display,
// the user's locale), and what the user still has to do before the remote
// works, each with the command that does it.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/machine_settings.h"

namespace desk {

struct HostNeed {
    std::string what;     // "group dialout", "module uinput", ...
    std::string command;  // the command that provides it
};

struct HostMachine {
    layer::Settings settings;
    std::string serial;  // COM1's host device; empty when no port was found
    std::vector<HostNeed> needs;
};

// The LANGID (hex, as the `lang` setting takes it) for a locale name such as
// ja_JP.UTF-8: German, Japanese, the three Chinese ones, else US English.
std::string LanguageForLocale(const std::string& locale);

// Looks at the host and chooses, for the machine to be made in `machineFolder`.
HostMachine ChooseForHost(const std::string& machineFolder);

}  // namespace desk
