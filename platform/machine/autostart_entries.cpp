// The Run keys' autostart entries (see autostart_entries.h).
#include "platform/machine/autostart_entries.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/base/lasting.h"
#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/file_name_escape.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/whole_file.h"

namespace layer {

namespace fs = std::filesystem;

namespace {

// EntriesOf only looks at files named with this prefix and suffix, so files written by anything
// else are never touched.
constexpr char kFilePrefix[] = "kestrand-";
constexpr char kFileSuffix[] = ".desktop";
// The line that ties an entry to one machine folder, so several machines can share one autostart
// folder.
constexpr char kMachineKey[] = "X-Kestrand-Machine=";
constexpr mode_t kEntryMode = 0644;
constexpr mode_t kFolderMode = 0755;

// Bytes from 0x80 up pass, so UTF-8 text is accepted and only ASCII controls are refused.
bool HasControl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A string value of a desktop entry: backslash escapes, and a leading space
// kept as \s.
std::string EntryString(std::string_view text) {
    // Newlines are not escaped here. Every text passed in also passes through ExecArgument, which
    // refuses controls before the entry is built.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == ' ' && i == 0)
            out += "\\s";
        else
            out += c;
    }
    return out;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    // HOME counts only when it is absolute; otherwise the password database's home is used.
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir)
        return user->pw_dir;
    return "";
}

// The folder made when missing, and refused unless the user owns it and no
// stranger may write in it: a desktop runs what it finds there at log-on.
Status UsableFolder(const fs::path& folder) {
    std::error_code ec;
    // Only the parent and the folder itself are made; EEXIST is accepted in case another process
    // made them first.
    if (!fs::exists(folder, ec)) {
        fs::path parent = folder.parent_path();
        if (!fs::exists(parent, ec) && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return Status::FromErrno("cannot create " + parent.string());
        if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return Status::FromErrno("cannot create " + folder.string());
    }
    struct stat st;
    // lstat is used rather than stat, so a symbolic link fails S_ISDIR and is refused instead of
    // followed.
    if (::lstat(folder.c_str(), &st) != 0)
        return Status::FromErrno("cannot read " + folder.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0)
        return Status::Failure(ERROR_ACCESS_DENIED,
                               folder.string() + " is not a folder of the user's own");
    return Status::Ok();
}

// The entries of this machine in the folder, by file name.
std::set<std::string> EntriesOf(const fs::path& folder, const fs::path& machineFolder) {
    std::set<std::string> found;
    // The mark is escaped the same way AutostartEntryText writes it, so the two texts compare
    // equal.
    const std::string mark = kMachineKey + EntryString(machineFolder.string());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        // The size test keeps the tail comparison in range: sizeof counts the terminating zero, so
        // the name must be at least one character longer than the suffix.
        if (name.rfind(kFilePrefix, 0) != 0 || name.size() < sizeof kFileSuffix ||
            name.compare(name.size() - (sizeof kFileSuffix - 1), std::string::npos, kFileSuffix) !=
                0)
            continue;
        Result<std::string> text = ReadWholeFile(entry.path());
        if (!text)
            continue;
        // A leading newline lets the first line match, and the trailing one requires a whole line:
        // a folder /m does not match an entry for /m2.
        if (("\n" + *text).find("\n" + mark + "\n") != std::string::npos)
            found.insert(name);
    }
    return found;
}

}  // namespace

const std::vector<std::vector<std::string>>& RunKeyPaths() {
    using Paths = std::vector<std::vector<std::string>>;
    // The machine-wide key comes first, then the user's key.
    static Lasting<Paths> paths(Paths{
        {"HKEY_LOCAL_MACHINE", "Software", "Microsoft", "Windows", "CurrentVersion", "Run"},
        {"HKEY_CURRENT_USER", "Software", "Microsoft", "Windows", "CurrentVersion", "Run"},
    });
    return *paths;
}

std::map<std::string, std::string> RunValueNames(const RegistryKey& root) {
    std::map<std::string, std::string> names;
    for (const auto& path : RunKeyPaths())
        if (const RegistryKey* key = root.Find(path))
            for (const auto& [folded, value] : key->values)
                names.emplace(folded, value.name);
    return names;
}

fs::path AutostartFolder() {
    // The base directory rules: a relative XDG_CONFIG_HOME is to be ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base =
        config && config[0] == '/' ? fs::path(config) : fs::path(HomeFolder()) / ".config";
    return base / "autostart";
}

std::string AutostartFileName(std::string_view valueName) {
    return kFilePrefix + EscapedFileName(valueName, ".-_") + kFileSuffix;
}

std::optional<std::string> ExecArgument(std::string_view argument) {
    if (HasControl(argument))
        return std::nullopt;
    // The Desktop Entry rules' reserved characters make an argument quoted;
    // inside the quotes ", `, $ and \ take a backslash.
    static const std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // The example C:\a b has a space and a backslash, so it is quoted as "C:\\a b"; EntryString
    // later doubles each backslash again in the file.
    bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
        // Doubled whether or not the argument is quoted: 50% becomes 50%%.
        if (c == '%')
            out += '%';  // a literal percent sign, not a field code
    }
    return quote ? "\"" + out + "\"" : out;
}

std::optional<std::string> AutostartEntryText(const fs::path& machineFolder,
                                              const std::string& deskPath,
                                              const std::string& valueName) {
    // The entry runs env to set KESTRAND_MACHINE, then runs deskPath with logon --value and the
    // value name. If any argument holds a control character, no entry is made at all.
    std::string exec;
    for (const std::string& argument :
         {std::string("env"), "KESTRAND_MACHINE=" + machineFolder.string(), deskPath,
          std::string("logon"), std::string("--value"), valueName}) {
        std::optional<std::string> quoted = ExecArgument(argument);
        if (!quoted)
            return std::nullopt;
        exec += (exec.empty() ? "" : " ") + *quoted;
    }
    // Quoting comes first, the string value's own escapes over it.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EntryString(valueName) +
           "\n"
           "Comment=" +
           EntryString("Starts the Run value " + valueName + " at log-on (" +
                       machineFolder.string() + ")") +
           "\n"
           "Exec=" +
           EntryString(exec) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           kMachineKey + EntryString(machineFolder.string()) + "\n";
}

Status SyncAutostartEntries(const fs::path& machineFolder, const Settings& settings) {
    // When autostart is not wanted, names stays empty, so the removal pass below deletes every
    // entry of this machine.
    const bool wanted = settings.autostart == "xdg";
    std::map<std::string, std::string> names;
    if (wanted) {
        Result<RegistrySnapshot> tree = ReadRegistry(machineFolder);
        // A registry that cannot be read stops the sync before any file is touched.
        if (!tree)
            return tree.status();
        names = RunValueNames(**tree);
        // Without a desk path there is no command to run. With no Run values, though, an empty
        // path is fine and only removal happens.
        if (!names.empty() && settings.deskPath.empty())
            return Status::Failure(ERROR_FILE_NOT_FOUND,
                                   "no autostart entries: the machine has not recorded desk's "
                                   "path (run desk machine set autostart xdg)");
    }
    const fs::path folder = AutostartFolder();
    std::error_code ec;
    // Nothing to remove and nothing wanted, so a missing folder is not created.
    if (!wanted && !fs::exists(folder, ec))
        return Status::Ok();
    if (Status usable = UsableFolder(folder); !usable)
        return usable;
    std::vector<std::string> failures;
    std::set<std::string> written;
    // Failures are collected and the loop goes on, so one bad value does not block the others.
    for (const auto& [folded, name] : names) {
        std::optional<std::string> text =
            AutostartEntryText(machineFolder, settings.deskPath, name);
        if (!text) {
            failures.push_back("the Run value '" + EscapeField(name) +
                               "' cannot be named in an autostart entry");
            continue;
        }
        const std::string file = AutostartFileName(name);
        // Recorded before writing, so a file whose write fails is not deleted by the removal pass.
        written.insert(file);
        const fs::path target = folder / file;
        // Unchanged content is left alone, which avoids rewriting files on every sync.
        if (Result<std::string> old = ReadWholeFile(target); old && *old == *text)
            continue;
        // The dot-prefixed temporary name, which includes the process id, lies outside the prefix
        // filter of EntriesOf.
        fs::path temporary = folder / ("." + file + ".new." + std::to_string(::getpid()));
        if (Status s =
                WriteFileAtomically(target, *text, Durability::kFlushed, temporary, kEntryMode);
            !s)
            failures.push_back(s.text());
    }
    for (const std::string& file : EntriesOf(folder, machineFolder)) {
        if (written.count(file))
            continue;
        // Removes entries of this machine not written in this pass, such as those of deleted Run
        // values. A file already gone is not a failure.
        if (::unlink((folder / file).c_str()) != 0 && errno != ENOENT)
            failures.push_back(
                Status::FromErrno("cannot remove " + (folder / file).string()).text());
    }
    if (failures.empty())
        return Status::Ok();
    // All failures are joined into one message with "; ".
    std::string text = failures[0];
    for (size_t i = 1; i < failures.size(); ++i)
        text += "; " + failures[i];
    return Status::Failure(ERROR_CANTWRITE, text);
}

void FollowRunKeys(const fs::path& machineFolder) {
    Result<Settings> settings = LoadMachineSettings(machineFolder);
    // Does nothing unless the settings load and ask for xdg autostart. A failure is only written
    // to the journal, never returned.
    if (!settings || settings->autostart != "xdg")
        return;
    if (Status s = SyncAutostartEntries(machineFolder, *settings); !s)
        Journal("autostart", {"failed", s.text()});
}

}  // namespace layer
