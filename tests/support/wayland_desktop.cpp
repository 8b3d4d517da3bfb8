// A headless sway with Xwayland for a test (see wayland_desktop.h).
#include "tests/support/wayland_desktop.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/files_and_journal.h"
#include "tests/support/png_decode.h"
#include "tests/support/temp_machine.h"

// The process's own environment, used when Spawn gets no env and copied from in Capture.
extern char** environ;

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Runs `args` with `env` (null: the test's), output to `log`; its pid.
pid_t Spawn(const std::vector<std::string>& args, char** env, const fs::path& log) {
    // posix_spawnp takes mutable char*, so the arguments are copied and argv points into the
    // copies. The array ends with the required null.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from /dev/null and appends stdout to `log`, created with mode 0600 when
    // missing. stderr is duplicated from stdout, so one log holds both.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env ? env : environ);
    posix_spawn_file_actions_destroy(&actions);
    // Returns -1 when spawning failed; the child is not waited for here.
    return rc == 0 ? pid : -1;
}

int RunAndWait(const std::vector<std::string>& args, char** env, const fs::path& log) {
    pid_t pid = Spawn(args, env, log);
    if (pid < 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns the exit code, or -1 when the program could not be spawned or did not exit normally,
    // for example when killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // With PATH unset, the two usual folders are searched instead. Empty entries are skipped.
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Owns the strings of an environment and hands out the null-terminated char* array exec takes. The
// array points into `entries`, so it holds only while the Environment lives and entries is
// unchanged.
struct Environment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
    char** Get() {
        pointers.clear();
        for (auto& e : entries)
            pointers.push_back(e.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

}  // namespace

WaylandDesktop::WaylandDesktop() {
    // On any failure the constructor returns with why_ set and xDisplay_ empty, which Running
    // reports as not running.
    for (const char* program : {"sway", "Xwayland", "grim", "xhost"}) {
        if (!OnPath(program)) {
            why_ = std::string(program) +
                   " is not installed (packages sway, xwayland, grim, x11-xserver-utils)";
            return;
        }
    }
    // mkdtemp replaces the six X's in place, so tmpl becomes the folder's path.
    char tmpl[] = "/tmp/kestrand-wayland.XXXXXX";
    if (!::mkdtemp(tmpl)) {
        why_ = "cannot make a runtime folder";
        return;
    }
    folder_ = tmpl;
    const fs::path log = folder_ / "desktop.log";
    // The effective user's name, for the xhost rule below; it stays "root" when the lookup fails.
    std::string self = "root";
    if (const passwd* pw = ::getpwuid(::geteuid()))
        self = pw->pw_name;
    std::vector<std::string> asUser;
    // Only as root: make the system user if needed and hand it the runtime folder. sway's command
    // then gets a setpriv prefix that switches to that uid and gid with no supplementary groups.
    if (::geteuid() == 0) {
        if (!::getpwnam(kWaylandUser) && RunAndWait({"useradd", "--system", "--no-create-home",
                                                     "--shell", "/usr/sbin/nologin", kWaylandUser},
                                                    nullptr, log) != 0) {
            why_ = std::string("sway refuses to run as root, and no user ") + kWaylandUser +
                   " could be made (useradd)";
            return;
        }
        const passwd* pw = ::getpwnam(kWaylandUser);
        if (!pw || ::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = std::string("cannot hand the runtime folder to ") + kWaylandUser;
            return;
        }
        asUser = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                  "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
    }
    // One exec that lets the test's user onto Xwayland, then says where it is.
    const fs::path ready = folder_ / "ready";
    // The ready file is written under a .new name and then renamed. It therefore exists only once
    // both display names are in it, so the wait below never reads half a line.
    std::ofstream(folder_ / "config")
        << "xwayland force\n"
        << "output HEADLESS-1 resolution 1024x768 position 0 0 bg #3a6ea5 solid_color\n"
        << "exec sh -c 'xhost +si:localuser:" << self << " && echo $DISPLAY $WAYLAND_DISPLAY > "
        << ready.string() << ".new && mv " << ready.string() << ".new " << ready.string() << "'\n";
    Environment env;
    const char* path = std::getenv("PATH");
    // A fresh environment rather than the test's. HOME and XDG_RUNTIME_DIR point into the folder
    // so sway's files and sockets land there, and the WLR_ variables select the headless backend,
    // the pixman renderer and no input devices.
    env.entries = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                   "HOME=" + folder_.string(),
                   "XDG_RUNTIME_DIR=" + folder_.string(),
                   "WLR_BACKENDS=headless",
                   "WLR_RENDERER=pixman",
                   "WLR_LIBINPUT_NO_DEVICES=1"};
    std::vector<std::string> args = asUser;
    args.insert(args.end(), {"sway", "-c", (folder_ / "config").string()});
    pid_ = Spawn(args, env.Get(), log);
    if (pid_ < 0) {
        why_ = "sway could not be started";
        return;
    }
    // Waits up to 20 seconds for the ready file, which appears only after Xwayland is up and xhost
    // has run.
    if (!WaitFor([&] { return fs::exists(ready); }, std::chrono::seconds(20))) {
        why_ = "sway or its Xwayland did not come up (see " + log.string() + ")";
        return;
    }
    // The first word is the X display and the second the Wayland socket name, in the order the
    // echo wrote them.
    std::istringstream(ReadHost(ready)) >> xDisplay_ >> waylandDisplay_;
}

WaylandDesktop::~WaylandDesktop() {
    // Terminates sway and reaps it, so no zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    // Setting KESTRAND_KEEP_DESKTOP keeps the folder, log and config for a look after the test.
    // Removal errors are ignored through the error_code.
    if (!folder_.empty() && !std::getenv("KESTRAND_KEEP_DESKTOP")) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

std::optional<layer::Picture> WaylandDesktop::Capture(const fs::path& png) {
    Environment env;
    // grim gets the test's environment with XDG_RUNTIME_DIR and WAYLAND_DISPLAY replaced by
    // sway's, so it connects to this compositor. rfind at position 0 is a prefix test.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            env.entries.push_back(entry);
    }
    env.entries.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    env.entries.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    // grim's output goes to the same log as sway's.
    if (RunAndWait({"grim", png.string()}, env.Get(), folder_ / "desktop.log") != 0)
        return std::nullopt;
    std::string decoded;
    if (!DecodePng(png.string(), &decoded))
        return std::nullopt;
    std::istringstream in(decoded);
    layer::Picture picture;
    in >> picture.width >> picture.height;
    std::string row;
    for (int y = 0; y < picture.height && in >> row; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            unsigned rgb = static_cast<unsigned>(std::stoul(row.substr(x * 6, 6), nullptr, 16));
            // Swaps red and blue: 0xRRGGBB in the text becomes 0xBBGGRR, so "ff0000" gives
            // 0x0000ff, the same order XServer::Screenshot produces.
            picture.pixels.push_back(((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16));
        }
    }
    // Too few rows leave pixels short, and the capture is then rejected rather than returned
    // partly filled.
    if (picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height)
        return std::nullopt;
    return picture;
}

}  // namespace testing_support
