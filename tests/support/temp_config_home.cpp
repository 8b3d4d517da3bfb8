// Implements temp_config_home.h.
#include "tests/support/temp_config_home.h"

#include <stdlib.h>

#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

TempConfigHome::TempConfigHome() {
    // mkdtemp rewrites the X's in the string's own buffer, so folder_ gets the name that was
    // created.
    std::string pattern = (fs::temp_directory_path() / "kestrand-config-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // Saved before the overwrite, so the destructor can restore it, or unset the variable when
    // there was none.
    if (const char* previous = getenv("XDG_CONFIG_HOME"))
        previous_ = previous;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
    if (previous_)
        setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

}  // namespace testing_support
