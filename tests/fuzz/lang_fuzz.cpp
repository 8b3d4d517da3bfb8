// Any bytes as a language table text: Parse must stay inside the text and
// keep a primary code, whatever the rows look like.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src3/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the text and its terminator, so a read past either is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';

    SLang lang;
    lang.Parse(text.get());
    if (lang.primaryCode.Length() == 0 || lang.defaultCode.Length() == 0)
        std::abort();  // the built-in table set both, and codes are never empty

    SParseHex(text.get());
    return 0;
}
