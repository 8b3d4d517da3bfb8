// Placeholder until the serial port support lands.
#include "desk/commands.h"

namespace desk {

std::optional<std::string> AttachSerial(const std::filesystem::path&, const std::string&) {
    return std::string("serial ports are not supported yet");
}

}  // namespace desk
