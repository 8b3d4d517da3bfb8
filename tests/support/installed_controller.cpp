// An installed controller's machine (see installed_controller.h).
#include "tests/support/installed_controller.h"

#include "platform/machine/serial_attach.h"

namespace testing_support {

namespace fs = std::filesystem;

const char kUninstallKey[] =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrand";
// This string is passed to `desk hw model` exactly as written, trailing spaces included.
const char kKnownModel[] = "Pellamorra QX417     ";

InstalledController::InstalledController(const layer::Settings& settings) : machine_(settings) {
    // The machine is made first by machine_'s constructor. Without COM1 on a pseudo-terminal,
    // setup stops here with why_ set and no files copied.
    if (layer::Status attached = layer::AttachSerialDevice(machine_.Folder(), "COM1", "pty");
        !attached) {
        why_ = "no pseudo-terminal for COM1: " + attached.text();
        return;
    }
    folder_ = machine_.C("Program Files/Pemvo/Kestrand");
    std::error_code error;
    fs::create_directories(folder_, error);
    // KESTRAND_SOURCE_DIR is joined to "/package" at compile time. Each file in that folder is
    // copied flat into the program folder.
    for (const auto& entry : fs::directory_iterator(KESTRAND_SOURCE_DIR "/package"))
        fs::copy_file(entry.path(), folder_ / entry.path().filename(), error);
    fs::copy_file(BinPath("kestrand.exe"), folder_ / "kestrand.exe", error);
    if (error) {
        why_ = "cannot copy the product's files: " + error.message();
        return;
    }
    // The two desk runs happen in order. If the registry write fails, the model is never set, and
    // either failure sets the same reason.
    if (RunDesk({"reg", "set", kUninstallKey, "DisplayName", "Kestrand"}).exitCode != 0 ||
        RunDesk({"hw", "model", kKnownModel}).exitCode != 0)
        why_ = "desk could not set the machine up";
}

}  // namespace testing_support
