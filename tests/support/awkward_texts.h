// Texts a run-state record must carry as they are: the records' own
// separators (tabs, line ends, backslashes, '=') inside, and UTF-8.
#pragma once

#include <string>

namespace testing_support {

inline const std::string kAwkwardTexts[] = {
    "", "plain", "tab\there", "two\nlines\r\n", "back\\slash", "=equals=", "K\u00e4stchen"};

}  // namespace testing_support
