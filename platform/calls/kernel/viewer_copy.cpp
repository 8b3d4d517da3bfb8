// UTF-8 copies for the viewer (see viewer_copy.h).
#include "platform/calls/kernel/viewer_copy.h"

#include <string>
#include <string_view>

#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/private_files.h"
#include "platform/machine/whole_file.h"

namespace layer {

// Reads the whole file, strips a leading UTF-8 byte-order mark or else converts from the machine's
// OEM code page through UTF-16, and writes the result atomically into the machine folder's viewed/
// under the same file name; any failed step returns nothing.
std::optional<std::filesystem::path> Utf8CopyForViewer(const Machine& machine,
                                                       const std::filesystem::path& file) {
    Result<std::string> text = ReadWholeFile(file);
    if (!text)
        return std::nullopt;
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    // Only the first three bytes are compared, so a file shorter than the mark goes through
    // conversion.
    std::string utf8 = std::string_view(*text).substr(0, kUtf8Mark.size()) == kUtf8Mark
                           ? text->substr(kUtf8Mark.size())
                           : WideToUtf8(NarrowToWide(*text, machine.settings().oemCp));
    if (utf8.empty() && !text->empty())
        return std::nullopt;  // a code page iconv does not know
    const std::filesystem::path folder = machine.Folder() / "viewed";
    if (!MakePrivateFolder(folder))
        return std::nullopt;
    // A later copy of a file with the same name replaces the earlier one.
    std::filesystem::path copy = folder / file.filename();
    if (!WriteFileAtomically(copy, utf8, Durability::kRenameOnly))
        return std::nullopt;
    return copy;
}

}  // namespace layer
