// The driver's state in the devices file (see driver_state.h).
#include "platform/machine/driver_state.h"

#include <vector>

#include "platform/base/win_errors.h"
#include "platform/linux/code_pages.h"
#include "platform/machine/devices_file.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

// Only the exact lower-case words are accepted, so "ON" or "yes" are rejected as bad values.
bool IsOnOff(std::string_view v) {
    return v == "on" || v == "off";
}

}  // namespace

// Empty text stays empty without a round trip through wide text. Other text goes from UTF-8 to
// wide to the OEM code page, which is the form the driver hands out.
std::string ModelBytes(std::string_view utf8, int oemCodePage) {
    return utf8.empty() ? std::string()
                        : WideToCodePage(Utf8ToWide(utf8), static_cast<uint32_t>(oemCodePage));
}

Result<DriverState> ReadDriverState(const fs::path& machineFolder) {
    DriverState state;
    Result<std::vector<std::string>> lines = ReadDevicesLines(machineFolder);
    if (!lines)
        return lines.status();
    // Lines of other kinds, or without exactly three fields, are skipped. When an item appears
    // twice, the later line wins. Any block or fail value other than "on" reads as off.
    for (const std::string& line : *lines) {
        std::vector<std::string> f = SplitDevicesLine(line);
        if (f.size() != 3 || f[0] != "driver")
            continue;
        if (f[1] == "model")
            state.model = f[2];
        else if (f[1] == "block")
            state.block = f[2] == "on";
        else if (f[1] == "fail")
            state.fail = f[2] == "on";
    }
    return state;
}

Status ChangeDriverState(const fs::path& machineFolder, std::string_view item,
                         std::string_view value, int oemCodePage) {
    auto bad = [](std::string text) {
        return Status::Failure(ERROR_INVALID_PARAMETER, std::move(text));
    };
    // Every value is checked before the lock is taken, so a rejected value never touches the file.
    if (item == "model") {
        if (value.find_first_of("\t\r\n") != std::string_view::npos)
            return bad("a model text has no tabs or line ends");
        // The limit counts bytes after conversion to the OEM code page, not UTF-8 bytes, because
        // the converted bytes are what must fit the driver's text area.
        if (ModelBytes(value, oemCodePage).size() > kMaxModelBytes)
            return bad("a model text is at most " + std::to_string(kMaxModelBytes) + " bytes");
    } else if (item == "block" || item == "fail") {
        if (!IsOnOff(value))
            return bad(std::string(item) + " is on or off");
    } else {
        return bad("no driver setting '" + std::string(item) + "'");
    }
    // The trailing tab makes the prefix match only this item. Without it, "driver\tmodel" would
    // also match a line for an item whose name starts with "model".
    const std::string prefix = "driver\t" + std::string(item) + "\t";
    return ChangeDevicesLines(machineFolder, [&](std::vector<std::string>& lines) {
        // Every existing line for the item is removed and one new line is appended, so exactly one
        // line per item remains. The lambda always returns true, so the file is rewritten even
        // when the value is unchanged.
        std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        lines.push_back(prefix + std::string(value));
        return true;
    });
}

}  // namespace layer
