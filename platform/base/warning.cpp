// Warnings on standard error (see warning.h).
#include "platform/base/warning.h"

#include <unistd.h>

#include <string>

namespace layer {

void Warn(std::string_view text) {
    std::string line = "kestrand: ";
    line.append(text);
    line += '\n';
    // Nothing to do when standard error is gone.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace layer
