// Machine folder, settings, journal and run state.
#include "platform/machine/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/machine/registry_store.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace {

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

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
    if (std::sscanf(text.c_str(), "%d%c%d%c", &a, &x, &b, &extra) != 3 || x != 'x')
        return false;
    if (a < 320 || b < 200 || a > 16384 || b > 16384)
        return false;
    *w = a;
    *h = b;
    return true;
}

}  // namespace

uint16_t Settings::LangId() const {
    uint16_t id = 0x0409;
    ParseLangId(lang, &id);
    return id;
}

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

std::optional<std::string> ApplySetting(Settings* s, const std::string& rawName,
                                        const std::string& value) {
    const std::string name = Lower(rawName);
    if (name == "family") {
        std::string v = Lower(value);
        if (v != "nt" && v != "9x")
            return "family must be nt or 9x, not '" + value + "'";
        s->family = v;
    } else if (name == "lang") {
        uint16_t id;
        if (!ParseLangId(value, &id))
            return "lang must be a LANGID in hex such as 0409";
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04x", id);
        s->lang = buf;
    } else if (name == "oem_cp" || name == "ansi_cp") {
        int cp;
        if (!ParseInt(value, &cp) || cp == 0)
            return name + " must be a code page number";
        (name == "oem_cp" ? s->oemCp : s->ansiCp) = cp;
    } else if (name == "program_files") {
        if (value.size() < 3 || value[1] != ':' || value[2] != '\\')
            return "program_files must be a drive path such as C:\\Program Files";
        s->programFiles = value;
    } else if (name == "key_sink") {
        if (value != "journal" && value != "uinput")
            return "key_sink must be journal or uinput";
        s->keySink = value;
    } else if (name == "msgbox") {
        if (value != "auto" && value != "wait")
            return "msgbox must be auto or wait";
        s->msgbox = value;
    } else if (name == "viewer") {
        s->viewer = value;
    } else if (name == "desktop") {
        int w, h;
        if (!ParseDesktop(value, &w, &h))
            return "desktop must be a size such as 1024x768";
        s->desktop = value;
    } else if (name == "save_pictures") {
        if (value != "on" && value != "off")
            return "save_pictures must be on or off";
        s->other[name] = value;
    } else if (name.size() == 7 && name.compare(0, 6, "drive_") == 0 && name[6] >= 'a' &&
               name[6] <= 'z') {
        char letter = static_cast<char>(name[6] - 'a' + 'A');
        if (letter == 'C')
            return "drive C: is always the machine's own folder";
        if (value.empty()) {
            s->drives.erase(letter);
        } else {
            if (value[0] != '/')
                return "a drive maps an absolute host folder";
            s->drives[letter] = value;
        }
    } else {
        if (name.empty() || name.find_first_of("=\n") != std::string::npos)
            return "bad setting name '" + rawName + "'";
        s->other[name] = value;
    }
    return std::nullopt;
}

std::optional<std::string> ParseSettings(std::string_view text, Settings* settings) {
    Settings s;
    s.drives.clear();
    bool sawDrive = false;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return "line " + std::to_string(lineNo) + ": expected name=value";
        std::string name = Trim(t.substr(0, eq));
        // Values keep their own spaces after the '=' (a path may end in one).
        std::string value(line.substr(line.find('=') + 1));
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        if (Lower(name).rfind("drive_", 0) == 0)
            sawDrive = true;
        if (auto err = ApplySetting(&s, name, value))
            return "line " + std::to_string(lineNo) + ": " + *err;
    }
    if (!sawDrive)
        s.drives = Settings().drives;
    *settings = std::move(s);
    return std::nullopt;
}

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
        << "desktop=" << s.desktop << "\n";
    for (const auto& [letter, root] : s.drives)
        out << "drive_" << static_cast<char>(letter - 'A' + 'a') << "=" << root << "\n";
    for (const auto& [name, value] : s.other)
        out << name << "=" << value << "\n";
    return out.str();
}

fs::path DefaultMachineFolder() {
    if (const char* env = std::getenv("KESTRAND_MACHINE"); env && *env)
        return fs::path(env);
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        return fs::path(xdg) / "kestrand" / "machine";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "kestrand" / "machine";
}

fs::path Machine::DriveRoot(char letter) const {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'C')
        return folder_ / "c";
    auto it = settings_.drives.find(letter);
    if (it == settings_.drives.end())
        return {};
    return fs::path(it->second);
}

std::optional<std::string> ReadWholeFile(const fs::path& file, std::string* text) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "cannot open " + file.string() + ": " + std::strerror(errno);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad())
        return "cannot read " + file.string();
    *text = buf.str();
    return std::nullopt;
}

std::optional<std::string> WriteFileAtomically(const fs::path& target, std::string_view text,
                                               bool flush) {
    // The temporary name carries the pid so that two writers never share one.
    fs::path tmp = target;
    tmp += ".new." + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return "cannot create " + tmp.string() + ": " + std::strerror(errno);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string err = "cannot write " + tmp.string() + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if ((flush && ::fsync(fd) != 0) || ::close(fd) != 0) {
        std::string err = "cannot flush " + tmp.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return err;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        std::string err = "cannot replace " + target.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return err;
    }
    if (!flush)
        return std::nullopt;
    // Make the rename itself durable.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

std::optional<std::string> SaveSettings(const fs::path& folder, const Settings& settings) {
    return WriteFileAtomically(folder / "settings", FormatSettings(settings));
}

std::optional<std::string> LoadMachine(const fs::path& folder, Settings* settings) {
    std::string text;
    if (auto err = ReadWholeFile(folder / "settings", &text))
        return err;
    if (auto err = ParseSettings(text, settings))
        return (folder / "settings").string() + ": " + *err;
    return std::nullopt;
}

std::optional<std::string> CreateMachine(const fs::path& folder, const Settings& settings) {
    std::error_code ec;
    // The machine's own state is its owner's alone; the drives inside keep
    // the modes their programs give them.
    for (const fs::path& own : {folder, folder / "run"})
        if (Status made = MakePrivateFolder(own); !made)
            return made.text();
    for (const char* sub : {"c", "c/Windows"}) {
        fs::create_directories(folder / sub, ec);
        if (ec)
            return "cannot create " + (folder / sub).string() + ": " + ec.message();
    }
    // The program-files folder, when it lives on C:, exists on a fresh system.
    if (settings.programFiles.size() > 3 &&
        (settings.programFiles[0] == 'C' || settings.programFiles[0] == 'c')) {
        std::string rel = settings.programFiles.substr(3);
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        fs::create_directories(folder / "c" / rel, ec);
        if (ec)
            return "cannot create the program-files folder: " + ec.message();
    }
    if (auto err = SaveSettings(folder, settings))
        return err;
    if (!fs::exists(folder / "devices"))
        if (auto err = WriteFileAtomically(folder / "devices", ""))
            return err;
    if (auto err = SeedFreshRegistry(folder, settings))
        return err;
    return std::nullopt;
}

namespace {

std::mutex machineLock;
Machine* currentMachine = nullptr;

}  // namespace

const Machine& CurrentMachine() {
    std::lock_guard<std::mutex> guard(machineLock);
    if (currentMachine)
        return *currentMachine;
    fs::path folder = DefaultMachineFolder();
    Settings settings;
    std::optional<std::string> err;
    if (!fs::exists(folder / "settings")) {
        err = CreateMachine(folder, settings);
    } else {
        err = LoadMachine(folder, &settings);
    }
    if (err) {
        std::fprintf(stderr, "kestrand layer: machine folder %s unusable: %s\n", folder.c_str(),
                     err->c_str());
        std::exit(1);
    }
    currentMachine = new Machine(folder, settings);
    return *currentMachine;
}

void ForgetCurrentMachine() {
    std::lock_guard<std::mutex> guard(machineLock);
    delete currentMachine;
    currentMachine = nullptr;
    ForgetRegistryCache();
}

// ---- journal ----

uint64_t MonotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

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

std::map<std::string, std::string> ParseRecordText(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            lines[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return lines;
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

void Journal(std::string_view kind, const std::vector<std::string>& fields) {
    const Machine& machine = CurrentMachine();
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char wall[96];
    std::snprintf(wall, sizeof wall, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    std::string line = std::to_string(MonotonicMicros()) + "\t" + wall + "\t" +
                       std::to_string(getpid()) + "\t" + std::string(kind);
    for (const std::string& f : fields)
        line += "\t" + EscapeField(f);
    line += "\n";
    // One write with O_APPEND: lines of concurrent processes never interleave.
    int fd = ::open(machine.JournalFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                    kPrivateFileMode);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

std::optional<JournalEntry> ParseJournalLine(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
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
    while (std::getline(in, line)) {
        if (auto e = ParseJournalLine(line))
            entries.push_back(std::move(*e));
    }
    return entries;
}

// ---- run state ----

uint64_t ProcessStartTime(int pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    rest >> field;  // field 3: state
    if (field == "Z" || field == "X" || field == "x")
        return 0;
    for (int i = 4; i <= 22; ++i)
        rest >> field;  // field 22: start time
    return std::strtoull(field.c_str(), nullptr, 10);
}

bool IsOwnerAlive(int pid, uint64_t startTime) {
    uint64_t now = ProcessStartTime(pid);
    return now != 0 && now == startTime;
}

namespace {

std::string RecordFileName(std::string_view kind, int pid, std::string_view id) {
    return std::string(kind) + "." + std::to_string(pid) + "." + std::string(id);
}

uint64_t OwnStartTime() {
    static const uint64_t value = ProcessStartTime(getpid());
    return value;
}

}  // namespace

std::optional<std::string> PublishRecord(std::string_view kind, std::string_view id,
                                         const std::map<std::string, std::string>& fields) {
    const Machine& machine = CurrentMachine();
    // Made with the machine; again here only when someone removed it.
    if (::mkdir(machine.RunFolder().c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        if (Status made = MakePrivateFolder(machine.RunFolder()); !made)
            return made.text();
    std::string text =
        "pid=" + std::to_string(getpid()) + "\nstart=" + std::to_string(OwnStartTime()) + "\n";
    for (const auto& [k, v] : fields) {
        text.append(k).append("=").append(EscapeField(v)).append("\n");
    }
    // Run state lives no longer than its processes: a record needs no flush
    // to disk, only the rename that keeps a reader from half a write.
    return WriteFileAtomically(machine.RunFolder() / RecordFileName(kind, getpid(), id), text,
                               false);
}

void RemoveRecord(std::string_view kind, std::string_view id) {
    const Machine& machine = CurrentMachine();
    std::error_code ec;
    fs::remove(machine.RunFolder() / RecordFileName(kind, getpid(), id), ec);
}

std::vector<RunRecord> ListRecords(const fs::path& machineFolder, std::string_view kind) {
    std::vector<RunRecord> records;
    std::error_code ec;
    fs::directory_iterator it(machineFolder / "run", ec);
    if (ec)
        return records;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        size_t d1 = name.find('.');
        size_t d2 = d1 == std::string::npos ? d1 : name.find('.', d1 + 1);
        if (d2 == std::string::npos)
            continue;
        if (name.find(".new.") != std::string::npos)
            continue;  // a write in progress
        RunRecord r;
        r.kind = name.substr(0, d1);
        if (!kind.empty() && r.kind != kind)
            continue;
        r.pid = std::atoi(name.substr(d1 + 1, d2 - d1 - 1).c_str());
        r.id = name.substr(d2 + 1);
        std::string text;
        if (ReadWholeFile(entry.path(), &text))
            continue;
        for (const auto& [k, v] : ParseRecordText(text)) {
            if (k == "start")
                r.startTime = std::strtoull(v.c_str(), nullptr, 10);
            else if (k != "pid")
                r.fields[k] = UnescapeField(v);
        }
        if (!IsOwnerAlive(r.pid, r.startTime)) {
            fs::remove(entry.path(), ec);  // its owner is gone
            continue;
        }
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace layer
