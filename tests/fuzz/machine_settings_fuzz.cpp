// Any bytes as a machine's settings file, loaded as a program loads it: a
// file that loads must come out of its own text the same, keep its derived
// values in range, and take each setting `desk machine set` can change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/whole_file.h"
#include "tests/fuzz/fuzz_machine.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    // A folder of its own beside the process's machine: the machine's own
    // settings stay as they were made.
    static const std::filesystem::path folder =
        fuzz_support::MachineFolder().parent_path() / "settings-input";
    fuzz_support::EmptyFolder(folder);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Expect(layer::WriteFileAtomically(layer::Machine::At(folder).SettingsFile(), text,
                                      layer::Durability::kRenameOnly)
               .ok(),
           "writing the input");

    layer::Result<layer::Settings> loaded = layer::LoadMachineSettings(folder);
    if (!loaded) {
        Expect(!loaded.status().text().empty(), "a refused file says why");
        return 0;
    }
    // What was loaded is written back, and reads back the same.
    const std::string formatted = layer::FormatSettings(*loaded);
    layer::Result<layer::Settings> again = layer::ParseSettings(formatted);
    Expect(again.ok(),
           "settings written from a loaded file load: " + again.status().text() + "\n" + formatted);
    Expect(layer::FormatSettings(*again) == formatted, "settings change when written again:\n" +
                                                           formatted + "---\n" +
                                                           layer::FormatSettings(*again));

    // The values a program derives from them.
    const layer::Settings& s = *loaded;
    Expect(s.DesktopWidth() > 0 && s.DesktopHeight() > 0, "a desktop without a size");
    (void)layer::CodePagesForLanguage(s.LangId());
    (void)s.XDisplayName();
    const layer::Machine machine(folder, s);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        (void)machine.DriveRoot(letter);

    // Each setting set to a value from the file itself, as desk would.
    layer::Settings changed = s;
    const char* names[] = {"family",        "lang",     "oem_cp",    "ansi_cp",
                           "program_files", "key_sink", "msgbox",    "viewer",
                           "desktop",       "display",  "autostart", "desk",
                           "save_pictures", "drive_d",  "drive_z",   "other"};
    std::string value(text.substr(0, text.find('\n')));
    if (size_t eq = value.find('='); eq != std::string::npos)
        value.erase(0, eq + 1);
    for (const char* name : names)
        if (layer::SetSetting(&changed, name, value).ok()) {
            Expect(layer::ParseSettings(layer::FormatSettings(changed)).ok(),
                   std::string("setting ") + name + " to a value it takes breaks the file");
        }
    Expect(layer::SaveMachineSettings(folder, changed).ok(), "saving");
    layer::Result<layer::Settings> saved = layer::LoadMachineSettings(folder);
    Expect(saved.ok() && layer::FormatSettings(*saved) == layer::FormatSettings(changed),
           "saved settings load differently");
    return 0;
}
