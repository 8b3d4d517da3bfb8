// Names made into file names of the machine's own: letters and digits stay,
// every other byte becomes %XX, so that no name reaches another folder, hides
// a file or collides with another name.
#pragma once

#include <string>
#include <string_view>

namespace layer {

// `name` with every byte other than a letter, a digit or one of `alsoPlain`
// written as %XX (upper-case hex).
std::string EscapedFileName(std::string_view name, std::string_view alsoPlain);

}  // namespace layer
