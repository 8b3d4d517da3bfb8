// String values for a person: the bytes a family's programs store, to and
// from UTF-8, for `desk` and for the layer's own service and port entries.
#include "platform/machine/registry_text.h"

#include "platform/linux/code_pages.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/registry_format.h"

namespace layer {

namespace {

// Turns stored bytes into UTF-16. On the 9x family it converts them through the machine's ANSI
// code page; otherwise it pairs the bytes little-endian.
std::u16string StoredToWide(std::string_view data, const Settings& settings) {
    if (settings.Is9x())
        return CodePageToWide(data, static_cast<uint32_t>(settings.ansiCp));
    // The division drops an odd trailing byte. For example, 5 bytes give 2 code units, built from
    // bytes 0-1 and 2-3.
    std::u16string wide(data.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                        (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    return wide;
}

}  // namespace

std::string StoredTextToUtf8(std::string_view data, const Settings& settings) {
    std::u16string wide = StoredToWide(data, settings);
    // The text stops at the first terminator, so stored "AB\0rest" gives "AB". Data with no
    // terminator is kept whole.
    size_t end = wide.find(u'\0');
    if (end != std::u16string::npos)
        wide.resize(end);
    return WideToUtf8(wide);
}

std::vector<std::string> StoredMultiTextToUtf8(std::string_view data, const Settings& settings) {
    std::u16string wide = StoredToWide(data, settings);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < wide.size()) {
        size_t end = wide.find(u'\0', start);
        // For example, "a\0b\0\0c\0" yields "a" and "b". Leading data of "\0" yields an empty
        // list.
        if (end == start)
            break;  // the empty string ends the list
        // A last string with no terminator is still returned, running to the end of the data.
        if (end == std::u16string::npos)
            end = wide.size();
        out.push_back(WideToUtf8(std::u16string_view(wide).substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::string Utf8ToStoredText(std::string_view text, const Settings& settings) {
    std::u16string wide = Utf8ToWide(text);
    // The 9x form ends with one zero byte. The NT form gets a UTF-16 terminator before conversion,
    // so the bytes end with two zeros.
    if (settings.Is9x())
        return WideToCodePage(wide, static_cast<uint32_t>(settings.ansiCp)) + '\0';
    wide.push_back(u'\0');
    return Utf16LeBytes(wide);
}

}  // namespace layer
