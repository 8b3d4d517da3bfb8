// The layer's one way of telling a person about a failure no caller is there
// to hear: a line "kestrand: TEXT" on standard error.
#pragma once

#include <string_view>

namespace layer {

// Writes the line whole, so that lines of several threads do not mix.
void Warn(std::string_view text);

}  // namespace layer
