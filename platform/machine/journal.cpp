// The journal: one event a line, appended with a single write so that lines
// of concurrent processes never interleave; read back and parsed for tests and
// `desk`.
#include "platform/machine/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/base/lasting.h"
#include "platform/base/status.h"
#include "platform/base/warning.h"
#include "platform/linux/service_loop.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace layer {

uint64_t MonotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds scaled to microseconds plus nanoseconds cut down to microseconds: 3 s and 500 000 ns
    // give 3000500.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Each backslash, tab, line feed and carriage return becomes a two-character escape. A field
// therefore never holds a tab or a line end, so it cannot split the line's tab-separated fields or
// the journal's lines.
std::string EscapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Long plain runs (a picture's pixels) go across whole.
    while (!text.empty()) {
        size_t plain = text.find_first_of("\\\t\n\r");
        out.append(text.substr(0, plain));
        if (plain == std::string_view::npos)
            break;
        char c = text[plain];
        text.remove_prefix(plain + 1);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reverses EscapeField: "\t", "\n" and "\r" turn back into their characters, and a backslash
// before any other character yields that character, so "\\" gives one backslash. A lone trailing
// backslash is kept as it is.
std::string UnescapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// A program goes on without its journal, but says so once per journal file,
// so that events missing from it are explained.
void SayJournalLost(const fs::path& file, const Status& why) {
    static std::mutex lock;
    static layer::Lasting<std::set<std::string>> told;
    std::lock_guard<std::mutex> guard(lock);
    // The set is keyed by the journal's path, so each process warns once per file. A failed insert
    // means the warning was already given.
    if (!told->insert(file.string()).second)
        return;
    Warn(why.text() + " (events go unrecorded while it fails)");
}

}  // namespace

namespace {

void JournalService(const std::string& what, const Status& status) {
    Journal("service", {what, status.text()});
}

// The layer's background work reports its failures here from the start of
// every process that has a journal.
[[maybe_unused]] const bool kServiceFailuresJournaled = [] {
    // The reporter is installed during static initialization, before main runs, so failures of
    // background work are journaled from the start.
    SetServiceFailureReporter(JournalService);
    return true;
}();

}  // namespace

void Journal(std::string_view kind, const std::vector<std::string>& fields) {
    const Machine& machine = CurrentMachine();
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second, taken from the milliseconds since the epoch
    // modulo 1000: 1700000000123 gives 123.
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char wall[96];
    std::snprintf(wall, sizeof wall, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    // The fixed fields come first: monotonic microseconds, UTC wall time, pid and kind.
    // ParseJournalLine reads them back in this order.
    std::string line = std::to_string(MonotonicMicros()) + "\t" + wall + "\t" +
                       std::to_string(getpid()) + "\t" + std::string(kind);
    for (const std::string& f : fields)
        line.append("\t").append(EscapeField(f));
    line += "\n";
    // One write with O_APPEND: lines of concurrent processes never interleave.
    const fs::path file = machine.JournalFile();
    // The file is opened again on each call with O_CREAT and private mode, so a journal that was
    // removed is created anew on the next event.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode));
    if (!fd) {
        SayJournalLost(file, Status::FromErrno("cannot open " + file.string()));
        return;
    }
    ssize_t n = ::write(fd.get(), line.data(), line.size());
    // A short write counts as a loss. With n at zero or more, no errno applies, so the loss is
    // reported as ENOSPC.
    if (n != static_cast<ssize_t>(line.size()))
        SayJournalLost(file, n < 0 ? Status::FromErrno("cannot write " + file.string())
                                   : Status::FromErrno(ENOSPC, "cannot write " + file.string()));
}

// Splits the line at every tab. A line with fewer than four parts is rejected. The numeric fields
// are parsed leniently, so text that is not a number reads as 0.
std::optional<JournalEntry> ParseJournalLine(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        // When no tab is left, substr with npos takes the rest of the line as the last part.
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (parts.size() < 4)
        return std::nullopt;
    JournalEntry e;
    e.monotonicUs = std::strtoull(std::string(parts[0]).c_str(), nullptr, 10);
    e.wallTime = std::string(parts[1]);
    e.pid = std::atoi(std::string(parts[2]).c_str());
    e.kind = std::string(parts[3]);
    for (size_t i = 4; i < parts.size(); ++i)
        e.fields.push_back(UnescapeField(parts[i]));
    return e;
}

std::vector<JournalEntry> ReadJournal(const fs::path& journalFile) {
    std::vector<JournalEntry> entries;
    std::ifstream in(journalFile, std::ios::binary);
    std::string line;
    // A missing or unreadable file gives an empty list. Lines that do not parse are skipped rather
    // than ending the read.
    while (std::getline(in, line)) {
        if (auto e = ParseJournalLine(line))
            entries.push_back(std::move(*e));
    }
    return entries;
}

}  // namespace layer
