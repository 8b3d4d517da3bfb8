// A desktop program beside a test (see desktop_program.h).
#include "tests/support/desktop_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// POSIX provides environ without declaring it in a header, so it is declared here to copy this
// process's environment.
extern char** environ;

namespace testing_support {

DesktopProgram::DesktopProgram(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
    // With no program named, nothing is started and no log is made, so Started() is false.
    if (args.empty())
        return;
    char logName[] = "/tmp/kestrand-desktop-XXXXXX";
    // mkstemp fills in the XXXXXX, and this file becomes the child's standard output and error. If
    // it fails, nothing is started.
    int logFd = ::mkstemp(logName);
    if (logFd < 0)
        return;
    log_ = logName;
    // The map makes a later setting replace an earlier one of the same name, and it passes the
    // entries to the child sorted. Entries without '=' are dropped.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Its settings, caches and data in a folder of its own: the user's own
    // (an openbox rc.xml, a panel's layout) never changes what a test sees,
    // and nothing is left in the user's home.
    char homeName[] = "/tmp/kestrand-desktop-home-XXXXXX";
    // If the folder cannot be made, home_ stays empty and the inherited XDG_*_HOME values stay.
    // Each kind gets a subfolder, such as home_/CONFIG for XDG_CONFIG_HOME.
    if (::mkdtemp(homeName)) {
        home_ = homeName;
        for (const char* kind : {"CONFIG", "CACHE", "DATA", "STATE"}) {
            std::string folder = home_ + "/" + kind;
            ::mkdir(folder.c_str(), 0700);
            vars[std::string("XDG_") + kind + "_HOME"] = folder;
        }
    }
    // The caller's additions are applied last, so they override both inherited values and the
    // private XDG folders.
    for (const auto& [name, value] : env)
        vars[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars)
        envStrings.push_back(name + "=" + value);
    // envp and argv point into envStrings and copies, which must stay alive until posix_spawnp has
    // returned.
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input comes from /dev/null, so a program that reads standard input never waits on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    // Its own process group, so that what it starts in turn ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 makes the child lead a new group whose id is its pid, so -pid_ reaches
    // it and everything it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up on PATH. If the spawn fails, pid_ stays -1, and the destructor
    // then only removes the log and home folder.
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(logFd);
}

DesktopProgram::~DesktopProgram() {
    // pid_ is -1 here when Running() has already reaped the child, so its group is not signalled
    // again.
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // WNOHANG returns 0 while the child lives, and the check repeats every 10 ms. After 5 s
        // the whole group is killed and reaped with a blocking wait.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(-pid_, SIGKILL);  // what it started and left behind
    }
    if (!log_.empty())
        ::unlink(log_.c_str());
    if (!home_.empty()) {
        std::error_code error;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(home_, error);
    }
}

bool DesktopProgram::Running() {
    if (pid_ <= 0)
        return false;
    int status;
    // Reaping here records the end. Setting pid_ to -1 keeps later calls false and stops the
    // destructor from signalling a group id that may be reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::string DesktopProgram::Output() const {
    // The whole log is reread from its start on each call, so the result grows as the program
    // writes more.
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    // With PATH unset, /usr/bin and /bin are searched. Empty entries between colons are skipped
    // instead of meaning the current folder.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace testing_support
