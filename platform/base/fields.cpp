// Tab-separated fields (see fields.h).
#include "platform/base/fields.h"

#include <algorithm>

namespace layer {

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        // Each pass takes the text up to the next tab, and the last field is whatever follows the
        // final tab: "a\t\tb" gives "a", "", "b", and a trailing tab gives an empty last field.
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

std::vector<std::string> SplitLeadingFields(std::string_view text, size_t count,
                                            std::string* rest) {
    std::vector<std::string> fields;
    size_t start = 0;
    // "a\tb\tc" with count 1 gives {"a"} and rest "b\tc". If the text ends with a tab, rest is
    // empty.
    while (fields.size() < count) {
        size_t tab = text.find('\t', start);
        if (tab == std::string_view::npos)
            break;
        fields.emplace_back(text.substr(start, tab - start));
        start = tab + 1;
    }
    *rest = std::string(text.substr(std::min(start, text.size())));
    return fields;
}

}  // namespace layer
