// Names as file names (see file_name_escape.h).
#include "platform/machine/file_name_escape.h"

namespace layer {

// Works byte by byte, so each byte of a multi-byte UTF-8 character is escaped on its own. '%' is
// escaped unless it is listed in `alsoPlain`, which keeps escapes unambiguous: "a b" becomes
// "a%20b". A '\0' is never plain, even when `alsoPlain` holds one.
std::string EscapedFileName(std::string_view name, std::string_view alsoPlain) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c != '\0' && alsoPlain.find(static_cast<char>(c)) != std::string_view::npos);
        if (plain) {
            file += static_cast<char>(c);
        } else {
            file += '%';
            // Writes the high nibble first and then the low one: byte 0x2F becomes "%2F".
            file += kHex[c >> 4];
            file += kHex[c & 15];
        }
    }
    return file;
}

}  // namespace layer
