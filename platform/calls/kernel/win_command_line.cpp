// The command line (see win_command_line.h): what this process was given,
// carried from a parent or rebuilt from /proc/self/cmdline, and the
// platform's grammar of a command line (program token, argument splitting).
#include "platform/calls/kernel/win_command_line.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/lasting.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/drive_paths.h"

namespace layer {

namespace {

namespace fs = std::filesystem;
constexpr const char* kCarrier = kCommandLineCarrier;

// Resolves the running executable through the /proc/self/exe link and gives an empty string when
// the link cannot be read.
std::string OwnExecutable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// The text a parent passed through CreateProcess, when it was meant for this
// executable; the variable goes either way, so it reaches no grandchild.
std::optional<std::u16string> TakeCarriedCommandLine() {
    const char* value = std::getenv(kCarrier);
    if (!value)
        return std::nullopt;
    std::string carried = value;
    // The variable is removed before the executable is checked, so a line meant for some other
    // executable is dropped here as well and still reaches no child.
    unsetenv(kCarrier);
    // The carried value is the executable, a line end, then the text; with no line end, or with
    // another executable named, the line is rebuilt from /proc/self/cmdline instead.
    size_t end = carried.find('\n');
    if (end == std::string::npos || carried.substr(0, end) != OwnExecutable())
        return std::nullopt;
    return layer::Utf8ToWide(std::string_view(carried).substr(end + 1));
}

// An empty argument is quoted so that it comes back from splitting as an empty argument and does
// not vanish.
bool NeedsQuotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
}

// Quotes as the platform's argument splitting reads them back: backslashes
// only escape when they come before a double quote.
std::string QuoteArgument(const std::string& arg) {
    if (!NeedsQuotes(arg))
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n+1, so splitting yields n backslashes
        // and a literal quote: a\"b is written "a\\\"b".
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::u16string FromOwnArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Arguments are separated by NUL, and the last one ends with NUL too, so "a\0b\0" yields a and
    // b with no empty third; "a\0\0b\0" keeps its empty middle argument.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // An unreadable or empty /proc file gives an empty command line.
    if (args.empty())
        return u"";
    std::u16string program;
    // An absolute path becomes a drive path; when no drive holds it, or the path is relative, the
    // typed text is kept with '/' written '\'.
    if (!args[0].empty() && args[0][0] == '/') {
        if (auto drive = layer::ToDrivePath(args[0]))
            program = *drive;
    }
    if (program.empty()) {
        std::string typed = args[0];
        std::replace(typed.begin(), typed.end(), '/', '\\');
        program = layer::Utf8ToWide(typed);
    }
    // The program is quoted even without blanks, while each argument is quoted only when
    // NeedsQuotes asks for it.
    std::u16string line = u"\"" + program + u"\"";
    for (size_t i = 1; i < args.size(); ++i)
        line.append(u" ").append(layer::Utf8ToWide(QuoteArgument(args[i])));
    return line;
}

// The wide line is fixed at construction; the narrow one is made on the first GetCommandLineA, and
// the once_flag makes concurrent first calls convert only once.
struct CommandLines {
    explicit CommandLines(std::u16string line) : wide(std::move(line)) {}
    std::u16string wide;
    std::string narrow;
    std::once_flag narrowOnce;
};

CommandLines& OwnCommandLine() {
    // Built on the first call from any entry point, which is also when the carrier variable is
    // taken out of the environment.
    static layer::Lasting<CommandLines> lines([] {
        auto carried = TakeCarriedCommandLine();
        return carried ? *carried : FromOwnArguments();
    }());
    return *lines;
}

}  // namespace

bool IsArgumentBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

void SettleOwnCommandLine() {
    // The result is discarded; only the first build matters, because that is what removes the
    // carrier.
    OwnCommandLine();
}

// Backslashes get no special meaning here: for   "C:\a b\x.exe" -v the leading blanks are skipped
// and the result is C:\a b\x.exe plus the index just past the closing quote. A quote that is never
// closed takes the rest of the line.
std::pair<std::u16string, size_t> FirstToken(const std::u16string& line) {
    size_t at = 0;
    while (at < line.size() && IsArgumentBlank(line[at]))
        ++at;
    if (at < line.size() && line[at] == u'"') {
        size_t close = line.find(u'"', at + 1);
        if (close == std::u16string::npos)
            return {line.substr(at + 1), line.size()};
        return {line.substr(at + 1, close - at - 1), close + 1};
    }
    size_t end = at;
    while (end < line.size() && !IsArgumentBlank(line[end]))
        ++end;
    return {line.substr(at, end - at), end};
}

// Blanks outside quotes end an argument, and a quote toggles quoting. inArg is set even by an
// empty pair of quotes, so a "" b splits into a, an empty argument, and b.
std::vector<std::string> SplitArguments(std::u16string_view text) {
    std::vector<std::string> args;
    std::u16string current;
    bool inArg = false, quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        char16_t c = text[i];
        if (!quoted && IsArgumentBlank(c)) {
            if (inArg)
                args.push_back(layer::WideToUtf8(current));
            current.clear();
            inArg = false;
            ++i;
            continue;
        }
        inArg = true;
        if (c == u'\\') {
            size_t n = 0;
            while (i < text.size() && text[i] == u'\\') {
                ++n;
                ++i;
            }
            // For \\\" there are three backslashes, so one is kept and the quote is literal; for
            // \\" one backslash is kept and the quote is left for the next pass to toggle.
            if (i < text.size() && text[i] == u'"') {
                current.append(n / 2, u'\\');
                if (n % 2) {
                    current += u'"';
                    ++i;
                }
            } else {
                current.append(n, u'\\');
            }
            continue;
        }
        if (c == u'"')
            quoted = !quoted;
        else
            current += c;
        ++i;
    }
    // Text that ends inside an open quote still yields its last argument.
    if (inArg)
        args.push_back(layer::WideToUtf8(current));
    return args;
}

}  // namespace layer

LPWSTR GetCommandLineW() {
    return layer::OwnCommandLine().wide.data();
}

LPSTR GetCommandLineA() {
    layer::CommandLines& lines = layer::OwnCommandLine();
    // The conversion uses the ANSI code page the first time it runs; the wide line never changes,
    // so the narrow copy stays valid after that.
    std::call_once(lines.narrowOnce,
                   [&lines] { lines.narrow = layer::WideToNarrow(lines.wide, CP_ACP); });
    return lines.narrow.data();
}
