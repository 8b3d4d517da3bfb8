// A machine as the installer leaves it for the controller, without running
// the installer: the remote on a pseudo-terminal as COM1, the known notebook
// model, the product's files and kestrand.exe in its program folder, and the
// product's uninstall key. Tests and benchmarks of the controller on a
// display start it from here.
#pragma once

#include <filesystem>
#include <string>

#include "platform/machine/machine_settings.h"
#include "tests/support/temp_machine.h"

namespace testing_support {

class InstalledController {
  public:
    explicit InstalledController(const layer::Settings& settings);
    // False when the machine could not be made so (Why says what failed).
    bool Ready() const { return why_.empty(); }
    const std::string& Why() const { return why_; }
    std::string Program() const { return (folder_ / "kestrand.exe").string(); }
    const std::filesystem::path& Folder() const { return machine_.Folder(); }
    TempMachine& Machine() { return machine_; }

  private:
    TempMachine machine_;
    std::filesystem::path folder_;
    std::string why_;
};

// The uninstall key the installer writes, where the controller keeps Enable.
extern const char kUninstallKey[];
// A notebook model the product knows.
extern const char kKnownModel[];

}  // namespace testing_support
