// A service a test starts (see ready_daemon.h).
#include "tests/support/ready_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

ReadyDaemon::ReadyDaemon(const std::vector<std::string>& args, bool quiet) {
    int fds[2];
    // Both ends are close-on-exec, so the child keeps only the copy dup2 puts on descriptor 3. The
    // parent closes its write end below, so the read ends once the child closes 3 or exits;
    // otherwise it would block for good.
    if (args.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv needs mutable char pointers, so the strings are copied first.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up on PATH.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // When the spawn fails, pid_ stays -1 and line_ stays empty, so Stop does nothing.
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    // Blocking reads: it either says its line or ends, which closes the pipe.
    char c;
    // One byte at a time, so nothing past the first newline is taken from the pipe.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line_ += c;
    ::close(fds[0]);
}

void ReadyDaemon::Stop() {
    // A daemon that never started, or was already stopped, is skipped; Kill followed by the
    // destructor stops it only once.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace testing_support
