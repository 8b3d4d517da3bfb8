// A machine's settings: the name=value lines of its settings file, checked
// and applied one by one, and the code pages a language implies.
#include "platform/machine/machine_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/calls/win_base.h"

namespace layer {

namespace {

// Only the ends are stripped of spaces, tabs and carriage returns; inner ones stay. For example, "
// a b\r" becomes "a b".
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

// Only ASCII letters are lowered; every other byte passes unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Accepts a whole decimal number from 0 to 65535. Empty text, trailing characters, negatives and
// strtol overflow (errno) all fail and leave *out untouched. strtol skips leading whitespace, so "
// 850" passes.
bool ParseInt(const std::string& text, int* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > 65535)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Takes one to four hex digits with no prefix. "409" gives 0x0409, while "0x409" fails at 'x'.
// Four digits cannot exceed 0xFFFF, so the cast keeps every bit. On failure *out is untouched.
bool ParseLangId(const std::string& text, uint16_t* out) {
    if (text.empty() || text.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = static_cast<uint16_t>(v);
    return true;
}

bool ParseDesktop(const std::string& text, int* w, int* h) {
    int a = 0, b = 0;
    char x = 0;
    char extra = 0;
    // The second %c catches anything after the height. "1024x768" converts 3 items and passes;
    // "1024x768px" converts 4 and fails.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &a, &x, &b, &extra) != 3 || x != 'x')
        return false;
    if (a < 320 || b < 200 || a > 16384 || b > 16384)
        return false;
    *w = a;
    *h = b;
    return true;
}

}  // namespace

// The parsers leave their outputs untouched on failure, so unreadable text falls back to the
// defaults: lang "zz" gives 0x0409.
uint16_t Settings::LangId() const {
    uint16_t id = 0x0409;
    ParseLangId(lang, &id);
    return id;
}

// Each dimension reparses the whole string. A bad desktop value yields 1024 and 768 alike.
int Settings::DesktopWidth() const {
    int w = 1024, h = 768;
    ParseDesktop(desktop, &w, &h);
    return w;
}

int Settings::DesktopHeight() const {
    int w = 1024, h = 768;
    ParseDesktop(desktop, &w, &h);
    return h;
}

// For example, "x11::1" gives ":1", while "x11" and "none" give an empty name.
std::string Settings::XDisplayName() const {
    return display.rfind("x11:", 0) == 0 ? display.substr(4) : std::string();
}

// Six LANGIDs have pairs of their own; every other one, 0x0409 included, gets {437, 1252}.
// SetSetting's lang branch does not change oem_cp or ansi_cp.
std::pair<int, int> CodePagesForLanguage(uint16_t langId) {
    switch (langId) {
        case 0x0407:
            return {850, 1252};
        case 0x0404:
        case 0x0c04:
            return {950, 950};
        case 0x0804:
            return {936, 936};
        case 0x0411:
            return {932, 932};
        case 0x0412:
            return {949, 949};
        default:
            return {437, 1252};
    }
}

namespace {

// Every rejected setting carries ERROR_INVALID_PARAMETER and a message a person can read.
Status BadSetting(std::string text) {
    return Status::Failure(ERROR_INVALID_PARAMETER, std::move(text));
}

}  // namespace

// Names match in any case. Every branch checks its value before storing it, so a rejected setting
// leaves *s as it was.
Status SetSetting(Settings* s, const std::string& rawName, const std::string& value) {
    const std::string name = Lower(rawName);
    // The file keeps a setting on one line and drops a '\r' before its end:
    // such a value would come back changed, or as another setting.
    if (value.find('\n') != std::string::npos || (!value.empty() && value.back() == '\r'))
        return BadSetting(name + " must be one line without a line end");
    if (name == "family") {
        // family is stored lowered, so "NT" is kept as "nt" and Is9x's exact comparison holds.
        std::string v = Lower(value);
        if (v != "nt" && v != "9x")
            return BadSetting("family must be nt or 9x, not '" + value + "'");
        s->family = v;
    } else if (name == "lang") {
        uint16_t id;
        if (!ParseLangId(value, &id))
            return BadSetting("lang must be a LANGID in hex such as 0409");
        // The LANGID is kept as exactly four lower-case hex digits: "40A" becomes "040a".
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04x", id);
        s->lang = buf;
    } else if (name == "oem_cp" || name == "ansi_cp") {
        int cp;
        // Zero is refused, so a code page ranges from 1 to 65535.
        if (!ParseInt(value, &cp) || cp == 0)
            return BadSetting(name + " must be a code page number");
        (name == "oem_cp" ? s->oemCp : s->ansiCp) = cp;
    } else if (name == "program_files") {
        // Only the "X:\" form is checked, not which letter it is. "D:\Apps" passes, but
        // CreateMachineFolder makes program-files folders only on C:.
        if (value.size() < 3 || value[1] != ':' || value[2] != '\\')
            return BadSetting("program_files must be a drive path such as C:\\Program Files");
        s->programFiles = value;
    } else if (name == "key_sink") {
        if (value != "journal" && value != "uinput" && value != "xtest" && value != "portal" &&
            value != "auto")
            return BadSetting("key_sink must be journal, uinput, xtest, portal or auto");
        s->keySink = value;
    } else if (name == "msgbox") {
        if (value != "auto" && value != "wait")
            return BadSetting("msgbox must be auto or wait");
        s->msgbox = value;
    } else if (name == "viewer") {
        s->viewer = value;
    } else if (name == "desktop") {
        int w, h;
        if (!ParseDesktop(value, &w, &h))
            return BadSetting("desktop must be a size such as 1024x768");
        s->desktop = value;
    } else if (name == "display") {
        // "x11:" must be followed by at least one character; "x11:" alone fails the size test.
        if (value != "none" && value != "x11" && (value.rfind("x11:", 0) != 0 || value.size() == 4))
            return BadSetting("display must be none, x11 or x11:NAME such as x11::1");
        s->display = value;
    } else if (name == "autostart") {
        if (value != "none" && value != "xdg")
            return BadSetting("autostart must be none or xdg");
        s->autostart = value;
    } else if (name == "desk") {
        // An empty value clears desk.
        if (!value.empty() && value[0] != '/')
            return BadSetting("desk must be an absolute path");
        s->deskPath = value;
    } else if (name == "save_pictures") {
        if (value != "on" && value != "off")
            return BadSetting("save_pictures must be on or off");
        // The value is checked here but stored among `other`, so FormatSettings writes it with the
        // unknown names.
        s->other[name] = value;
    } else if (name.size() == 7 && name.compare(0, 6, "drive_") == 0 && name[6] >= 'a' &&
               name[6] <= 'z') {
        char letter = static_cast<char>(name[6] - 'a' + 'A');
        if (letter == 'C')
            return BadSetting("drive C: is always the machine's own folder");
        if (value.empty()) {
            s->drives.erase(letter);
        } else {
            if (value[0] != '/')
                return BadSetting("a drive maps an absolute host folder");
            s->drives[letter] = value;
        }
    } else {
        // A name the file could not give back as it is: its lines are
        // trimmed, and '#' starts a comment.
        if (name.empty() || name.find_first_of("=\n") != std::string::npos || name[0] == '#' ||
            Trim(name) != name)
            return BadSetting("bad setting name '" + rawName + "'");
        s->other[name] = value;
    }
    return Status::Ok();
}

// Drives start empty. The default map returns only when no drive_ line appears at all, so
// "drive_d=/mnt" alone leaves Z: unmapped. A later line for the same name overrides an earlier
// one.
Result<Settings> ParseSettings(std::string_view text) {
    Settings s;
    s.drives.clear();
    bool sawDrive = false;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without '\n' is still read.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return BadSetting("line " + std::to_string(lineNo) + ": expected name=value");
        std::string name = Trim(t.substr(0, eq));
        // Values keep their own spaces after the '=' (a path may end in one).
        std::string value(line.substr(line.find('=') + 1));
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        // This is counted before SetSetting, so even "drive_z=" counts. FormatSettings relies on
        // that to keep an empty map empty.
        if (Lower(name).rfind("drive_", 0) == 0)
            sawDrive = true;
        if (Status st = SetSetting(&s, name, value); !st)
            return BadSetting("line " + std::to_string(lineNo) + ": " + st.text());
    }
    if (!sawDrive)
        s.drives = Settings().drives;
    return s;
}

// The fixed names are written first in a fixed order, then drives by letter, then `other` by name;
// ParseSettings reads the text back.
std::string FormatSettings(const Settings& s) {
    std::ostringstream out;
    out << "family=" << s.family << "\n"
        << "lang=" << s.lang << "\n"
        << "oem_cp=" << s.oemCp << "\n"
        << "ansi_cp=" << s.ansiCp << "\n"
        << "program_files=" << s.programFiles << "\n"
        << "key_sink=" << s.keySink << "\n"
        << "msgbox=" << s.msgbox << "\n"
        << "viewer=" << s.viewer << "\n"
        << "desktop=" << s.desktop << "\n"
        << "display=" << s.display << "\n"
        << "autostart=" << s.autostart << "\n"
        << "desk=" << s.deskPath << "\n";
    // Letters are stored in upper case and written in lower case: 'D' becomes drive_d.
    for (const auto& [letter, root] : s.drives)
        out << "drive_" << static_cast<char>(letter - 'A' + 'a') << "=" << root << "\n";
    // A file without drive lines gets the default drives: with none mapped,
    // the file must say so, or an unmapped Z: comes back at the next load.
    if (s.drives.empty())
        out << "drive_z=\n";
    for (const auto& [name, value] : s.other)
        out << name << "=" << value << "\n";
    return out.str();
}

}  // namespace layer
