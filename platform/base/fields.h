// Tab-separated fields, the one splitter of the layer's line formats (the
// devices file, the registry store, run-state records).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace layer {

// Every field of `line`: one more than it has tabs (an empty line is one
// empty field). The views point into `line`.
std::vector<std::string_view> SplitFields(std::string_view line);

// The first `count` fields of `text` that a tab ends, and in *rest what
// follows them (where a last field may hold tabs of its own). Fewer than
// `count` when the text has fewer tabs.
std::vector<std::string> SplitLeadingFields(std::string_view text, size_t count, std::string* rest);

}  // namespace layer
