// Starting processes (see win_process.h): finding the program, the child's
// environment and standard handles, posix_spawn, and "notepad".
#include "platform/calls/kernel/win_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/calls/kernel/family_calls.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/process_children.h"
#include "platform/calls/kernel/viewer_copy.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"

// The process's own environment, copied to the child when no block is given.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using layer::Child;
using layer::FirstToken;
using layer::ProcessObject;
using layer::ReapWhenEnded;
using layer::SplitArguments;
using layer::ThreadObject;
// Name of the environment variable that carries the program path and full command line to a child.
constexpr const char* kCarrier = layer::kCommandLineCarrier;

// What CreateProcess was given, converted to wide text; an empty optional means the argument was
// null.
struct StartRequest {
    std::optional<std::u16string> applicationName;
    std::optional<std::u16string> commandLine;
    std::optional<std::u16string> currentDirectory;
    std::optional<std::vector<std::string>> environment;  // UTF-8 NAME=VALUE
    // Used only when useStdHandles is set, i.e. when STARTF_USESTDHANDLES was passed.
    HANDLE std[3] = {nullptr, nullptr, nullptr};
    bool useStdHandles = false;
};

std::u16string LastComponent(const std::u16string& path) {
    // Colons count as separators too, so "C:notepad" gives "notepad".
    size_t cut = path.find_last_of(u"\\/:");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Matches case-insensitively in any folder, with or without ".exe".
bool IsNotepad(const std::u16string& token) {
    std::string name = layer::WideToUtf8(LastComponent(token));
    return layer::SameNameIgnoringCase(name, "notepad") ||
           layer::SameNameIgnoringCase(name, "notepad.exe");
}

bool IsRegularFile(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A host folder joined with a name, matching an existing entry of any case.
fs::path InFolder(const fs::path& folder, const std::u16string& name) {
    // Going through the drive form lets an existing entry be found whatever its case; otherwise
    // the name is joined as UTF-8.
    if (auto drive = layer::ToDrivePath(folder)) {
        std::u16string joined = *drive;
        // A separator is added unless the drive path already ends with one, as "C:\" does.
        if (joined.empty() || joined.back() != u'\\')
            joined += u'\\';
        if (auto host = layer::ToHostPath(joined + name))
            return *host;
    }
    return folder / layer::WideToUtf8(name);
}

// Folders of PATH: host folders as the environment keeps them, and entries a
// program set in the platform's form (drive or relative paths).
std::vector<fs::path> PathFolders() {
    std::vector<fs::path> folders;
    const char* path = std::getenv("PATH");
    if (!path)
        return folders;
    std::string all = path;
    size_t start = 0;
    // The <= bound reads the entry after the last ':'. Empty entries are skipped, so
    // "/bin::C:\tools" gives "/bin" and the host folder of "C:\tools".
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string entry = all.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        if (entry[0] == '/')
            folders.emplace_back(entry);
        else if (auto host = layer::ToHostPath(layer::Utf8ToWide(entry)))
            folders.push_back(*host);
    }
    return folders;
}

// The host program for a program name, or nothing (ERROR_FILE_NOT_FOUND).
std::optional<fs::path> FindProgram(const std::u16string& name, bool search) {
    // A name with a folder part, or a call that forbids searching, is tried only as written.
    // Otherwise the current folder is tried first, then each PATH folder in order.
    bool hasFolder = name.find_first_of(u"\\/:") != std::u16string::npos;
    if (hasFolder || !search) {
        auto host = layer::ToHostPath(name);
        if (host && IsRegularFile(*host))
            return host;
        return std::nullopt;
    }
    char buf[4096];
    std::vector<fs::path> folders;
    // If getcwd fails, the current folder is simply left out of the search.
    if (getcwd(buf, sizeof buf))
        folders.emplace_back(buf);
    for (fs::path& f : PathFolders())
        folders.push_back(std::move(f));
    for (const fs::path& folder : folders) {
        fs::path candidate = InFolder(folder, name);
        if (IsRegularFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string DriveOrHost(const fs::path& host) {
    auto drive = layer::ToDrivePath(host);
    // Paths outside every drive are shown as host paths.
    return drive ? layer::WideToUtf8(*drive) : host.string();
}

std::string CurrentFolderText() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? DriveOrHost(buf) : std::string();
}

// The environment a child gets: the given block or ours, without a carried
// command line, always naming the machine.
std::vector<std::string> ChildEnvironment(const StartRequest& request) {
    std::vector<std::string> env;
    const std::string carrier = std::string(kCarrier) + "=";
    // Carrier entries are dropped from whichever environment is used, so a child never inherits
    // its parent's carried command line.
    auto keep = [&env, &carrier](const std::string& entry) {
        if (entry.rfind(carrier, 0) != 0)
            env.push_back(entry);
    };
    if (request.environment) {
        for (const std::string& entry : *request.environment)
            keep(entry);
        // The machine name is added from our own environment only if ours has it and the given
        // block lacks it.
        const char* machine = std::getenv("KESTRAND_MACHINE");
        bool named = std::any_of(env.begin(), env.end(), [](const std::string& e) {
            return e.rfind("KESTRAND_MACHINE=", 0) == 0;
        });
        if (machine && !named)
            env.push_back(std::string("KESTRAND_MACHINE=") + machine);
    } else {
        for (char** e = environ; e && *e; ++e)
            keep(*e);
    }
    return env;
}

DWORD SpawnError(int err) {
    // A file the kernel cannot run gives ERROR_BAD_EXE_FORMAT.
    return err == ENOEXEC ? ERROR_BAD_EXE_FORMAT : layer::ErrorCodeFromErrno(err);
}

// Spawns `program` with `argv` and `env`; the child, or nothing with the last
// error set.
std::shared_ptr<Child> Spawn(const fs::path& program, std::vector<std::string> argv,
                             std::vector<std::string> env, const std::optional<fs::path>& folder,
                             const StartRequest& request, bool searchHostPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child only; our current folder stays as it is.
    if (folder)
        posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
    if (request.useStdHandles) {
        for (int i = 0; i < 3; ++i) {
            int fd = layer::FileDescriptor(request.std[i]);
            // A standard handle that is not a file of this layer leaves that descriptor as the
            // child inherits it.
            if (fd >= 0)
                posix_spawn_file_actions_adddup2(&actions, fd, i);
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and with SIGPIPE and SIGCHLD at their defaults,
    // whatever this process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argp and envp point into argv and env, which stay alive until the spawn call returns.
    std::vector<char*> argp, envp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches the host PATH for a bare name, which the viewer relies on. posix_spawn
    // takes the path as given.
    int rc =
        searchHostPath
            ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argp.data(), envp.data())
            : posix_spawn(&pid, program.c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        SetLastError(SpawnError(rc));
        return nullptr;
    }
    // Through syscall(): this C library's header declares pidfd_open without C linkage.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    auto child = std::make_shared<Child>(pid, pidfd);
    ReapWhenEnded(child);
    return child;
}

// With info null no handles are registered, but the child still runs. Process and thread handles
// share one Child, and the thread id reuses the pid.
BOOL Hand(const std::shared_ptr<Child>& child, LPPROCESS_INFORMATION info) {
    if (info) {
        info->hProcess = layer::RegisterHandle(std::make_shared<ProcessObject>(child));
        info->hThread = layer::RegisterHandle(std::make_shared<ThreadObject>(child));
        info->dwProcessId = static_cast<DWORD>(child->Pid());
        info->dwThreadId = static_cast<DWORD>(child->Pid());
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// "notepad FILE": the whole rest of the line names the file, as Notepad reads it.
BOOL OpenInViewer(const std::u16string& commandLine, size_t restAt,
                  const std::optional<fs::path>& folder, const StartRequest& request,
                  LPPROCESS_INFORMATION info) {
    std::u16string file = commandLine.substr(restAt);
    // Trims blanks and one pair of enclosing quotes, so `notepad  "my file.txt" ` names my
    // file.txt.
    while (!file.empty() && layer::IsArgumentBlank(file.front()))
        file.erase(0, 1);
    while (!file.empty() && layer::IsArgumentBlank(file.back()))
        file.pop_back();
    if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"')
        file = file.substr(1, file.size() - 2);
    std::string written = layer::WideToUtf8(file);
    // A relative name is the viewer's, taken from the folder it starts in.
    std::u16string located = file;
    // Relative means no leading backslash and no drive letter. With start folder C:\work, "a.txt"
    // is located as C:\work\a.txt.
    bool relative = !file.empty() && file[0] != u'\\' && (file.size() < 2 || file[1] != u':');
    if (folder && relative)
        if (auto drive = layer::ToDrivePath(*folder))
            located = *drive + (drive->back() == u'\\' ? u"" : u"\\") + file;
    // With an empty or unmappable name, the journal gets an empty full path and the viewer gets no
    // file argument.
    std::optional<fs::path> host = file.empty() ? std::nullopt : layer::ToHostPath(located);
    std::string full = host ? DriveOrHost(*host) : std::string();
    layer::Journal("viewer", {written, full});

    const std::string& viewer = layer::CurrentMachine().settings().viewer;
    std::shared_ptr<Child> child;
    // With no viewer set, the typed name is printed and a child that has already finished with
    // exit code 0 stands in, so the caller still gets handles.
    if (viewer.empty()) {
        std::string line = written + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        child = Child::Finished(0);
    } else {
        std::vector<std::string> argv = {viewer};
        if (host) {
            // The viewer gets a UTF-8 copy when one is made, else the file itself.
            std::optional<fs::path> copy = layer::Utf8CopyForViewer(layer::CurrentMachine(), *host);
            argv.push_back((copy ? *copy : *host).string());
        }
        std::vector<std::string> env = ChildEnvironment(request);
        child = Spawn(viewer, std::move(argv), std::move(env), folder, request, true);
        if (!child)
            return FALSE;
    }
    layer::Journal("process", {layer::WideToUtf8(commandLine), viewer.empty() ? "notepad" : viewer,
                               std::to_string(child->Pid()),
                               folder ? DriveOrHost(*folder) : CurrentFolderText()});
    return Hand(child, info);
}

BOOL Start(const StartRequest& request, LPPROCESS_INFORMATION info) {
    layer::SettleOwnCommandLine();  // takes any carried command line out of our environment first
    // At least one of the two texts is required; both null gives ERROR_INVALID_PARAMETER.
    if (!request.applicationName && !request.commandLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string commandLine =
        request.commandLine ? *request.commandLine : *request.applicationName;

    std::optional<fs::path> folder;
    if (request.currentDirectory) {
        // A given start folder must map to an existing folder, else ERROR_DIRECTORY.
        folder = layer::ToHostPath(*request.currentDirectory);
        std::error_code ec;
        if (!folder || !fs::is_directory(*folder, ec)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }

    std::u16string name;
    size_t restAt = 0;
    if (request.applicationName) {
        name = *request.applicationName;
        // With an application name, arguments start after the command line's first token; without
        // a command line there are none.
        restAt = request.commandLine ? FirstToken(commandLine).second : commandLine.size();
    } else {
        // Without an application name, the first token names the program and ".exe" is added when
        // its last component has no dot: "tool" becomes "tool.exe", "tool.com" stays.
        std::tie(name, restAt) = FirstToken(commandLine);
        if (LastComponent(name).find(u'.') == std::u16string::npos)
            name += u".exe";
    }
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    bool bare = name.find_first_of(u"\\/:") == std::u16string::npos;
    // A bare notepad goes to the viewer before any search, so no notepad.exe found on PATH is run.
    // One with a folder part reaches the viewer only if no program is found.
    if (bare && IsNotepad(name))
        return OpenInViewer(commandLine, restAt, folder, request, info);
    auto program = FindProgram(name, !request.applicationName);
    if (!program) {
        if (IsNotepad(name))
            return OpenInViewer(commandLine, restAt, folder, request, info);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    std::error_code ec;
    // Resolves links for argv[0] and the carrier; on failure the found path is used as it is.
    fs::path canonical = fs::canonical(*program, ec);
    if (ec)
        canonical = *program;
    std::vector<std::string> argv = {canonical.string()};
    for (std::string& arg : SplitArguments(std::u16string_view(commandLine).substr(restAt)))
        argv.push_back(std::move(arg));
    std::vector<std::string> env = ChildEnvironment(request);
    // The carrier holds the program's host path and the original command line, separated by a
    // newline.
    env.push_back(std::string(kCarrier) + "=" + canonical.string() + "\n" +
                  layer::WideToUtf8(commandLine));

    auto child = Spawn(canonical, std::move(argv), std::move(env), folder, request, false);
    if (!child)
        return FALSE;
    layer::Journal("process", {layer::WideToUtf8(commandLine), DriveOrHost(canonical),
                               std::to_string(child->Pid()),
                               folder ? DriveOrHost(*folder) : CurrentFolderText()});
    return Hand(child, info);
}

// An environment block: NAME=VALUE texts each ended by a zero, then a zero.
// PATH comes in the platform's form and goes to the host's.
template <class Char, class Convert>
std::vector<std::string> ReadBlock(const Char* block, Convert toUtf8) {
    std::vector<std::string> entries;
    // Stops at the empty entry that ends the block; a null block gives an empty environment.
    while (block && *block) {
        std::basic_string<Char> entry(block);
        block += entry.size() + 1;
        std::string text = toUtf8(entry);
        // The search starts at 1 so that a name beginning with '=' keeps that character in the
        // name.
        size_t eq = text.find('=', 1);
        // PATH items with a drive letter are mapped to host folders and the list is rejoined with
        // ':'. "PATH=C:\bin;/usr/bin" becomes the host form of C:\bin, then ":/usr/bin".
        if (eq != std::string::npos && layer::SameNameIgnoringCase(text.substr(0, eq), "PATH")) {
            std::string host;
            std::string list = text.substr(eq + 1);
            size_t start = 0;
            while (start <= list.size()) {
                size_t end = list.find(';', start);
                if (end == std::string::npos)
                    end = list.size();
                std::string item = list.substr(start, end - start);
                if (item.size() >= 2 && item[1] == ':')
                    if (auto mapped = layer::ToHostPath(layer::Utf8ToWide(item)))
                        item = mapped->string();
                if (start > 0)
                    host += ':';
                host += item;
                start = end + 1;
            }
            text = text.substr(0, eq + 1) + host;
        }
        entries.push_back(std::move(text));
    }
    return entries;
}

template <class Info>
void TakeStdHandles(const Info* startup, StartRequest* request) {
    // Without STARTF_USESTDHANDLES the child inherits the standard descriptors as they are.
    if (startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
        request->useStdHandles = true;
        request->std[0] = startup->hStdInput;
        request->std[1] = startup->hStdOutput;
        request->std[2] = startup->hStdError;
    }
}

std::u16string FromAnsi(LPCSTR text) {
    // Narrow texts are read in the ANSI code page.
    return layer::NarrowToWide(text, CP_ACP);
}

std::u16string Wide(LPCWSTR text) {
    return std::u16string(text);
}

// What both forms of CreateProcess do once their texts are wide.
template <class Char, class Info, class ToWide>
BOOL CreateProcessCore(const Char* applicationName, const Char* commandLine, DWORD creationFlags,
                       LPVOID environment, const Char* currentDirectory, const Info* startupInfo,
                       LPPROCESS_INFORMATION processInformation, ToWide toWide) {
    StartRequest request;
    if (applicationName)
        request.applicationName = toWide(applicationName);
    if (commandLine)
        request.commandLine = toWide(commandLine);
    if (currentDirectory)
        request.currentDirectory = toWide(currentDirectory);
    // The block is read as wide text only with CREATE_UNICODE_ENVIRONMENT; otherwise it is taken
    // as ANSI and converted to UTF-8.
    if (environment && (creationFlags & CREATE_UNICODE_ENVIRONMENT))
        request.environment =
            ReadBlock(static_cast<const WCHAR*>(environment),
                      [](const std::u16string& s) { return layer::WideToUtf8(s); });
    else if (environment)
        request.environment =
            ReadBlock(static_cast<const CHAR*>(environment),
                      [](const std::string& s) { return layer::WideToUtf8(FromAnsi(s.c_str())); });
    TakeStdHandles(startupInfo, &request);
    return Start(request, processInformation);
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    // The wide form fails on the 9x family before any text is read.
    if (layer::WideCallsMissing()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    return CreateProcessCore<WCHAR>(applicationName, commandLine, creationFlags, environment,
                                    currentDirectory, startupInfo, processInformation, Wide);
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    return CreateProcessCore<CHAR>(applicationName, commandLine, creationFlags, environment,
                                   currentDirectory, startupInfo, processInformation, FromAnsi);
}
