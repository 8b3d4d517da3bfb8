// Implements temp_machine.h.
#include "tests/support/temp_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

TempMachine::TempMachine(const layer::Settings& settings) {
    std::string pattern = (fs::temp_directory_path() / "kestrand-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::error_code ec;
    // On failure previousFolder_ stays empty, and the destructor then leaves the current folder
    // alone.
    previousFolder_ = fs::current_path(ec);
    // hadPrevious_ tells an unset variable apart from one that was set to an empty string.
    if (const char* prev = std::getenv("KESTRAND_MACHINE")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    // The machine is created before the variable changes, so a failure throws with the old value
    // still in place.
    if (layer::Status st = layer::CreateMachineFolder(folder_, settings); !st)
        throw std::runtime_error(st.text());
    setenv("KESTRAND_MACHINE", folder_.c_str(), 1);
    layer::ForgetCurrentMachine();
}

namespace {

// Programs a test left running on its machine (a controller that setup.exe
// started, say) would outlive it on a machine that no longer exists: every
// process whose environment names the machine ends with it.
void EndProgramsOf(const fs::path& folder) {
    // Each environ entry is compared whole, so a machine whose path only begins with this one does
    // not match.
    const std::string mark = "KESTRAND_MACHINE=" + folder.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
        // The test's own process carries the same variable, so it is left out.
        if (pid == getpid())
            continue;
        // environ holds NUL-separated entries. An entry that cannot be read yields nothing, so
        // that process is passed over.
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == mark) {
                // The SIGKILL is sent and not waited for.
                kill(pid, SIGKILL);
                break;
            }
        }
    }
}

}  // namespace

TempMachine::~TempMachine() {
    // Programs are ended before the folder is removed, and the current folder is restored before
    // removal, so the process is not left inside a deleted folder.
    EndProgramsOf(folder_);
    if (hadPrevious_)
        setenv("KESTRAND_MACHINE", previous_.c_str(), 1);
    else
        unsetenv("KESTRAND_MACHINE");
    layer::ForgetCurrentMachine();
    std::error_code ec;
    if (!previousFolder_.empty())
        fs::current_path(previousFolder_, ec);
    fs::remove_all(folder_, ec);
}

fs::path TempMachine::C(const std::string& relative) const {
    // An empty path gives folder/c with no trailing separator; "Program Files/x" gives
    // folder/c/Program Files/x.
    return relative.empty() ? folder_ / "c" : folder_ / "c" / relative;
}

layer::Settings Family9x(uint16_t langId) {
    // The NT settings for the same language, with only the family changed.
    layer::Settings s = FamilyNt(langId);
    s.family = "9x";
    return s;
}

layer::Settings FamilyNt(uint16_t langId) {
    layer::Settings s;
    char buf[8];
    // Four lowercase hex digits: 0x0409 becomes "0409". Eight bytes hold any uint16_t plus its
    // terminator.
    snprintf(buf, sizeof buf, "%04x", langId);
    s.lang = buf;
    auto [oem, ansi] = layer::CodePagesForLanguage(langId);
    s.oemCp = oem;
    s.ansiCp = ansi;
    return s;
}

size_t CountEntries(const fs::path& folder) {
    size_t n = 0;
    // directory_iterator skips "." and "..", and this overload throws if the folder cannot be
    // opened.
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

std::string BinPath(const std::string& program) {
    return std::string(KESTRAND_BIN_DIR) + "/" + program;
}

namespace {

// A single read of at most 4096 bytes. Callers treat "nothing appended" (end of file or an error)
// as the stream having closed.
void Drain(int fd, std::string* into) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into->append(buf, static_cast<size_t>(n));
}

// Starts a program of the build (a bare name) or at a path, with `actions`
// setting up its standard streams; its pid, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const posix_spawn_file_actions_t* actions) {
    // A name with no slash is taken from the build's bin directory ("desk" becomes
    // KESTRAND_BIN_DIR/desk); anything with a slash is used as given. posix_spawn does no PATH
    // search, and argv[0] is the resolved path.
    std::string path = program.find('/') == std::string::npos ? BinPath(program) : program;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{path.data()};
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

}  // namespace

RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds deadline) {
    RunResult result;
    int outPipe[2], errPipe[2];
    // When this fails, the result keeps exit code -1 and empty output.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 1 and 2 clears close-on-exec on the copies, so only the standard streams reach the
    // child; its standard input is /dev/null.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = Spawn(program, args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends so that reads see end of file once the child, and any
    // program it handed the pipes to, close them.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "cannot start " + program;
        return result;
    }
    auto end = std::chrono::steady_clock::now() + deadline;
    bool outOpen = true, errOpen = true;
    bool exited = false;
    int status = 0;
    // Until both pipes close, or until the program has ended and nothing is
    // left to read: a program that starts another one in the background (an
    // installer starting the controller) hands its pipes on to it.
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // When the deadline passes, the program is killed and the blocking wait below reaps it. A
        // killed program is not WIFEXITED, so exitCode stays -1.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // poll ignores a descriptor of -1, so a stream already seen to close is no longer watched.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        // Each wait is at most 100 ms, so the exit check below comes round regularly even while no
        // output arrives.
        int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        // The program has ended and nothing arrived in a full wait: any pipes still open belong to
        // something it left running.
        if (ready == 0 && exited)
            break;
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        if (ready <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A hangup with no data still reads, and that read of 0 bytes marks the stream closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::string& into = i == 0 ? result.out : result.err;
            size_t before = into.size();
            Drain(fds[i].fd, &into);
            if (into.size() == before)
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    // The program was not reaped inside the loop, so this waits for it to end.
    if (!exited)
        waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

RunResult RunDesk(const std::vector<std::string>& args) {
    // Uses RunTool's 60-second default deadline.
    return RunTool("desk", args);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    auto pause = std::chrono::milliseconds(1);
    // The condition is checked before the deadline, so even a zero deadline checks once.
    while (true) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(pause);
        // The sleeps go 1, 2, 4, 8, 16, 32, 64 ms and then stay at 64.
        if (pause < std::chrono::milliseconds(50))
            pause *= 2;
    }
}

// Standard error is not redirected, so it goes to the test's own. If either pipe fails, pid_ stays
// -1 and both descriptors stay -1.
RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // If the spawn fails, pid_ is -1 but in_ and out_ are still set below, and the destructor
    // closes them.
    pid_ = Spawn(program, args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
}

RunningProgram::~RunningProgram() {
    // A zero deadline checks once without sleeping; if the program has already ended, that check
    // reaps it. Otherwise it is killed and waited for up to 10 s.
    if (pid_ > 0 && !Wait(std::chrono::milliseconds(0))) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

std::optional<std::string> RunningProgram::ReadLine(std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // pending_ keeps bytes past the last line returned, so a read that brought "a\nb" returns
        // "a" now and keeps "b".
        size_t lineEnd = pending_.find('\n');
        if (lineEnd != std::string::npos) {
            std::string line = pending_.substr(0, lineEnd);
            pending_.erase(0, lineEnd + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd fd = {out_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the time left is computed again.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        size_t before = pending_.size();
        Drain(out_, &pending_);
        // At end of output, a last partial line without '\n' stays in pending_ and is not
        // returned.
        if (pending_.size() == before)
            return std::nullopt;  // the output ended
    }
}

bool RunningProgram::WriteLine(const std::string& line) {
    std::string text = line + "\n";
    // One write; true only when the whole line went out, and false when the input pipe was never
    // opened.
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<int> RunningProgram::Wait(std::chrono::milliseconds deadline) {
    if (pid_ <= 0)
        return std::nullopt;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, pid_ is -1: Started() turns false and any later Wait returns nothing.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        // Checks every 5 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testing_support
