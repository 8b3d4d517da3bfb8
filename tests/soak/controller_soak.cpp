// A long run of faults against an installed kestrand.exe on a simulated
// machine with a private Xvfb and session bus: remote presses at random
// intervals mixed with line noise and malformed frames, Disable and Enable
// through the panel's menu, the receiver unplugged and plugged in, log-outs
// and log-ons, the panel's watcher restarting and a seeded mix of bus calls,
// some with wrong arguments. At the end it checks that every well-formed press
// made while enabled became exactly one key and none while disabled, that the
// controller's descriptors, threads and resident memory stayed within 5 % of
// their values one minute into each of its lives, and that no sanitizer
// report was written; it prints the figures and exits 1 on any failure.
//
//   controller_soak [MINUTES] [--seed N] [--out DIR]     (scripts/soak.sh runs it)
#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/serial_link.h"
#include "platform/machine/journal.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/tray_record.h"
#include "tests/support/installed_controller.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_watcher.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::RunDesk;
using Status = layer::SerialRemote::Status;

constexpr char kRunKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr int kListeningIcon = 131, kOffIcon = 132;
constexpr BYTE kPageUp = 0x21;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls until `condition` holds or the deadline passes.
bool Await(const std::function<bool()>& condition, milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// ---- the controller's figures from /proc ----

struct Usage {
    long fds = -1, threads = -1, rssKiB = -1;
    double cpuSeconds = 0;
    // What the descriptors lead to and the threads' names, to show what grew.
    std::vector<std::string> fdTargets, threadNames;
};

long Entries(const fs::path& folder) {
    std::error_code error;
    long n = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++n;
    return error ? -1 : n;
}

long StatusKiB(int pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.rfind(')') == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The fewest descriptors and threads over five looks a tenth of a second
// apart (a request being served holds one more for an instant), and the
// resident memory at the end.
Usage Measure(int pid) {
    Usage u;
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 5; ++i) {
        long fds = Entries(proc / "fd"), threads = Entries(proc / "task");
        if (fds >= 0 && (u.fds < 0 || fds < u.fds))
            u.fds = fds;
        if (threads >= 0 && (u.threads < 0 || threads < u.threads))
            u.threads = threads;
        std::this_thread::sleep_for(milliseconds(100));
    }
    u.rssKiB = StatusKiB(pid, "VmRSS:");
    u.cpuSeconds = CpuSeconds(pid);
    std::error_code error;
    for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end;
         it.increment(error))
        u.fdTargets.push_back(fs::read_symlink(it->path(), error).string());
    for (fs::directory_iterator it(proc / "task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        u.threadNames.push_back(name);
    }
    std::sort(u.fdTargets.begin(), u.fdTargets.end());
    std::sort(u.threadNames.begin(), u.threadNames.end());
    return u;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

// ---- the journal, read as it grows ----

class JournalTail {
  public:
    explicit JournalTail(fs::path file) : file_(std::move(file)) {}
    // The entries written since the last call.
    std::vector<layer::JournalEntry> Read() {
        std::vector<layer::JournalEntry> entries;
        std::ifstream in(file_, std::ios::binary);
        if (!in)
            return entries;
        in.seekg(offset_);
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset_ += static_cast<std::streamoff>(chunk.size());
        partial_ += chunk;
        size_t start = 0;
        for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
            if (auto entry =
                    layer::ParseJournalLine(std::string_view(partial_).substr(start, end - start)))
                entries.push_back(std::move(*entry));
        partial_.erase(0, start);
        return entries;
    }

  private:
    fs::path file_;
    std::streamoff offset_ = 0;
    std::string partial_;
};

// ---- what the remote sends ----

bool Keyless(BYTE b) {
    return (b & 0x33) != 0x33 && (b & 0xCC) != 0xCC;
}

enum class BurstKind { kPress, kFrame, kMajority, kLong, kMalformed, kTie, kNoise };
const char* KindName(BurstKind kind) {
    switch (kind) {
        case BurstKind::kPress:
            return "press";
        case BurstKind::kFrame:
            return "frame";
        case BurstKind::kMajority:
            return "majority";
        case BurstKind::kLong:
            return "long";
        case BurstKind::kMalformed:
            return "malformed";
        case BurstKind::kTie:
            return "tie";
        case BurstKind::kNoise:
            return "noise";
    }
    return "?";
}

struct Burst {
    BurstKind kind;
    std::string bytes;
    BYTE key = 0;   // the key it stands for; 0 for none
    int gapMs = 0;  // between bytes; 0 sends the burst in one write
};

std::string Hex(const std::string& bytes) {
    std::string out;
    char byte[4];
    for (unsigned char b : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ", b);
        out += byte;
    }
    return out;
}

// ---- the panel's calls ----

using MenuEntry = testing_support::TestWatcher::MenuEntry;

// The menu as the panel sees it through GetLayout; nothing when no answer came.
std::optional<std::vector<MenuEntry>> PanelLayout(testing_support::TestWatcher& watcher,
                                                  const std::string& item) {
    return watcher.MenuLayout(item);
}

// One of the bus calls a panel, or a confused client, makes.
struct BusCall {
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
    std::function<GVariant*(std::mt19937_64&)> args;
    bool opensMenu = false;  // the owner's own menu opens on the display
};

std::vector<BusCall> BusCalls() {
    auto none = [](std::mt19937_64&) -> GVariant* { return nullptr; };
    auto point = [](std::mt19937_64& r) {
        return g_variant_new("(ii)", static_cast<int>(r() % 1024), static_cast<int>(r() % 768));
    };
    const char* props = "org.freedesktop.DBus.Properties";
    return {
        {"item Get", "/StatusNotifierItem", props, "Get",
         [](std::mt19937_64& r) {
             const char* names[] = {"IconPixmap", "ToolTip",  "Title",      "Status",        "Menu",
                                    "Id",         "Category", "ItemIsMenu", "NoSuchProperty"};
             return g_variant_new("(ss)", kItemInterface, names[r() % 9]);
         }},
        {"item GetAll", "/StatusNotifierItem", props, "GetAll",
         [](std::mt19937_64&) { return g_variant_new("(s)", kItemInterface); }},
        {"menu GetAll", "/MenuBar", props, "GetAll",
         [](std::mt19937_64&) { return g_variant_new("(s)", kMenuInterface); }},
        {"Activate", "/StatusNotifierItem", kItemInterface, "Activate", point, true},
        {"ContextMenu", "/StatusNotifierItem", kItemInterface, "ContextMenu", point, true},
        {"SecondaryActivate", "/StatusNotifierItem", kItemInterface, "SecondaryActivate", point,
         true},
        {"Scroll", "/StatusNotifierItem", kItemInterface, "Scroll",
         [](std::mt19937_64& r) {
             return g_variant_new("(is)", static_cast<int>(r() % 240) - 120,
                                  r() % 2 ? "vertical" : "horizontal");
         }},
        {"GetLayout", "/MenuBar", kMenuInterface, "GetLayout",
         [](std::mt19937_64& r) {
             const gchar* some[] = {"label", "enabled", nullptr};
             const gchar* all[] = {nullptr};
             int parents[] = {0, 0, 0, 1, 999, -5};
             return g_variant_new("(ii^as)", parents[r() % 6], static_cast<int>(r() % 3) - 1,
                                  r() % 2 ? some : all);
         }},
        {"GetGroupProperties", "/MenuBar", kMenuInterface, "GetGroupProperties",
         [](std::mt19937_64& r) {
             GVariantBuilder ids;
             g_variant_builder_init(&ids, G_VARIANT_TYPE("ai"));
             for (int i = 0, n = static_cast<int>(r() % 4); i < n; ++i)
                 g_variant_builder_add(&ids, "i", static_cast<int>(r() % 1100) - 50);
             const gchar* all[] = {nullptr};
             return g_variant_new("(@ai^as)", g_variant_builder_end(&ids), all);
         }},
        {"GetProperty", "/MenuBar", kMenuInterface, "GetProperty",
         [](std::mt19937_64& r) {
             const char* names[] = {"label", "enabled", "type", "nonsense"};
             return g_variant_new("(is)", static_cast<int>(r() % 1100) - 50, names[r() % 4]);
         }},
        {"AboutToShow", "/MenuBar", kMenuInterface, "AboutToShow",
         [](std::mt19937_64& r) { return g_variant_new("(i)", r() % 3 ? 0 : 777); }},
        {"AboutToShowGroup", "/MenuBar", kMenuInterface, "AboutToShowGroup",
         [](std::mt19937_64& r) {
             GVariantBuilder ids;
             g_variant_builder_init(&ids, G_VARIANT_TYPE("ai"));
             g_variant_builder_add(&ids, "i", 0);
             if (r() % 2)
                 g_variant_builder_add(&ids, "i", 4242);
             return g_variant_new("(@ai)", g_variant_builder_end(&ids));
         }},
        // Events that pick nothing: the root opened or closed, hovering, a
        // click on an id the menu never had.
        {"Event", "/MenuBar", kMenuInterface, "Event",
         [](std::mt19937_64& r) {
             const char* events[] = {"opened", "closed", "hovered", "clicked"};
             const char* e = events[r() % 4];
             int id = std::string(e) == "clicked" ? 100000 + static_cast<int>(r() % 1000)
                                                  : (r() % 4 ? 0 : 31337);
             return g_variant_new("(isvu)", id, e, g_variant_new_int32(0),
                                  static_cast<guint32>(r()));
         }},
        {"EventGroup", "/MenuBar", kMenuInterface, "EventGroup",
         [](std::mt19937_64& r) {
             GVariantBuilder events;
             g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
             for (int i = 0, n = static_cast<int>(r() % 3); i < n; ++i)
                 g_variant_builder_add(&events, "(isvu)", 200000 + static_cast<int>(r() % 9),
                                       "clicked", g_variant_new_int32(0), 0u);
             return g_variant_new("(@a(isvu))", g_variant_builder_end(&events));
         }},
        // Wrong arguments, unknown methods, interfaces and paths.
        {"ContextMenu(s)", "/StatusNotifierItem", kItemInterface, "ContextMenu",
         [](std::mt19937_64&) { return g_variant_new("(s)", "right here"); }},
        {"Activate()", "/StatusNotifierItem", kItemInterface, "Activate", none},
        {"Scroll(ii)", "/StatusNotifierItem", kItemInterface, "Scroll",
         [](std::mt19937_64&) { return g_variant_new("(ii)", 1, 2); }},
        {"GetLayout(s)", "/MenuBar", kMenuInterface, "GetLayout",
         [](std::mt19937_64&) { return g_variant_new("(s)", "everything"); }},
        {"Event(i)", "/MenuBar", kMenuInterface, "Event",
         [](std::mt19937_64&) { return g_variant_new("(i)", 1); }},
        {"Event odd data", "/MenuBar", kMenuInterface, "Event",
         [](std::mt19937_64&) {
             return g_variant_new("(isvu)", -1, "", g_variant_new_string("clicked"), 0u);
         }},
        {"AboutToShow(s)", "/MenuBar", kMenuInterface, "AboutToShow",
         [](std::mt19937_64&) { return g_variant_new("(s)", "0"); }},
        {"unknown method", "/MenuBar", kMenuInterface, "Explode", none},
        {"unknown interface", "/StatusNotifierItem", "org.example.Nothing", "Activate", point},
        {"unknown path", "/Nowhere", kItemInterface, "Activate", point},
        {"Get unknown interface", "/StatusNotifierItem", props, "Get",
         [](std::mt19937_64&) { return g_variant_new("(ss)", "org.example.Nothing", "Title"); }},
        {"Set read-only", "/StatusNotifierItem", props, "Set",
         [](std::mt19937_64&) {
             return g_variant_new("(ssv)", kItemInterface, "Title", g_variant_new_string("x"));
         }},
        {"Introspect", "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect",
         none},
    };
}

// ---- the run ----

struct Options {
    double minutes = 30;
    uint64_t seed = 0;
    fs::path out;
};

struct Life {
    int pid = 0;
    std::string item;  // its unique name on the bus
    Clock::time_point started;
    std::optional<Usage> atOneMinute, atEnd;
    std::string endedHow;
    double seconds = 0;  // how long it lived
};

class Soak {
  public:
    explicit Soak(const Options& options)
        : options_(options), random_(options.seed), calls_(BusCalls()) {}

    int Run();

  private:
    // Faults are counted and said at once, with the time into the run.
    void Fault(const std::string& what) {
        faults_.push_back(Stamp() + " " + what);
        std::fprintf(stderr, "FAULT %s\n", faults_.back().c_str());
    }
    std::string Stamp() const {
        char text[32];
        std::snprintf(text, sizeof text, "[%7.1f s]", SecondsSince(start_));
        return text;
    }
    int Uniform(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    milliseconds Between(int lowMs, int highMs) { return milliseconds(Uniform(lowMs, highMs)); }

    bool SetUp();
    bool LogOn();
    void LogOut();
    void EndLife(const std::string& how);
    void ReadJournal();
    void CheckKeys(const char* when, milliseconds deadline);
    void SendBurst();
    Burst MakeBurst();
    // Returns false when the panel's menu gave no answer.
    bool Toggle();
    void CallAtRandom();
    void RestartWatcher();
    void Unplug();
    void Plug();
    void DismissMenus();
    int IconOfController();
    bool ConnectRemote();
    bool ControllerAlive();
    int Report();

    Options options_;
    std::mt19937_64 random_;
    std::vector<BusCall> calls_;
    Clock::time_point start_ = Clock::now();
    std::vector<std::string> faults_;

    testing_support::PrivateBus bus_;
    std::unique_ptr<testing_support::XServer> x_;
    std::unique_ptr<testing_support::InstalledController> machine_;
    std::unique_ptr<testing_support::TestWatcher> watcher_;
    std::unique_ptr<JournalTail> journal_;
    std::unique_ptr<layer::SerialRemote> remote_;
    std::vector<Life> lives_;

    bool enabled_ = true;
    bool unplugged_ = false;
    // Keys: expected from the presses, and seen in the journal (key downs).
    long expectedUp_ = 0, expectedDown_ = 0, seenUp_ = 0, seenDown_ = 0;
    long serialLost_ = 0, serialBack_ = 0;

    // Figures.
    long pressesEnabled_ = 0, pressesDisabled_ = 0, pressesUnplugged_ = 0;
    long keyless_ = 0, noise_ = 0;
    long missingKeys_ = 0, extraKeys_ = 0;
    long disables_ = 0, enables_ = 0, toggleFailures_ = 0;
    long unplugs_ = 0, plugs_ = 0, logons_ = 0, watcherRestarts_ = 0;
    long emptyLayouts_ = 0;  // GetLayout answers without items, asked again
    long busCalls_ = 0, busErrors_ = 0, busSlow_ = 0, menusDismissed_ = 0;
    double slowestBusCall_ = 0;
    // When the menu a bus call opened is to be closed; never while none is.
    Clock::time_point dismissAt_ = Clock::time_point::max();
    int failedLogOns_ = 0;
};

bool Soak::SetUp() {
    // The controllers log-on starts are desk's children; once desk has ended
    // they become ours, so that their ends are seen and reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!bus_.Running()) {
        std::fprintf(stderr, "dbus-daemon is not installed or did not start\n");
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
    x_ = std::make_unique<testing_support::XServer>();
    if (!x_->Running()) {
        std::fprintf(stderr, "Xvfb is not installed or did not start\n");
        return false;
    }
    layer::Settings settings = testing_support::FamilyNt();
    if (!layer::SetSetting(&settings, "display", x_->Setting()))
        return false;
    machine_ = std::make_unique<testing_support::InstalledController>(settings);
    if (!machine_->Ready()) {
        std::fprintf(stderr, "%s\n", machine_->Why().c_str());
        return false;
    }
    // The product's Run value, as the installer writes it: log-on starts it.
    if (RunDesk({"reg", "set", kRunKey, "Kestrand",
                 "\"C:\\Program Files\\Pemvo\\Kestrand\\kestrand.exe\""})
            .exitCode != 0) {
        std::fprintf(stderr, "cannot write the Run value\n");
        return false;
    }
    journal_ = std::make_unique<JournalTail>(machine_->Machine().Paths().JournalFile());
    watcher_ = std::make_unique<testing_support::TestWatcher>(bus_);
    return true;
}

bool Soak::ControllerAlive() {
    if (lives_.empty() || lives_.back().pid <= 0)
        return false;
    int status = 0;
    pid_t pid = lives_.back().pid;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
        Fault("the controller (pid " + std::to_string(pid) + ") ended by itself, status " +
              std::to_string(status));
        lives_.back().pid = -pid;
        lives_.back().endedHow = "ended by itself";
        lives_.back().seconds = SecondsSince(lives_.back().started);
        return false;
    }
    return done == 0 || (done < 0 && kill(pid, 0) == 0);
}

int Soak::IconOfController() {
    for (const auto& icon : layer::ListTrayRecords(machine_->Folder()))
        if (lives_.size() && icon.owner.pid == lives_.back().pid)
            return icon.icon;
    return 0;
}

bool Soak::ConnectRemote() {
    remote_ = std::make_unique<layer::SerialRemote>();
    if (!Await([&] { return remote_->Connect(machine_->Folder(), "COM1") == Status::kOk; },
               seconds(20)))
        return false;
    // Past the reader's start-up purge of the queue, which drops what came
    // before it; nothing shows when it has run, and on a busy machine it
    // may come long after the port opened.
    std::this_thread::sleep_for(milliseconds(1000));
    return true;
}

bool Soak::LogOn() {
    testing_support::RunResult started = RunDesk({"logon"});
    std::string line = started.out.substr(0, started.out.find('\n'));
    size_t tab = line.rfind('\t');
    if (started.exitCode != 0 || tab == std::string::npos) {
        Fault("desk logon failed: " + started.err);
        return false;
    }
    ++logons_;
    Life life;
    life.pid = std::atoi(line.c_str() + tab + 1);
    life.started = Clock::now();
    std::string previous = lives_.empty() ? "" : lives_.back().item;
    lives_.push_back(life);
    std::optional<std::string> item;
    if (!Await([&] { return IconOfController() != 0; }, seconds(30))) {
        Fault("log-on: no tray icon from the controller");
        return false;
    }
    if (!Await([&] { return (item = watcher_->Item()) && *item != previous; }, seconds(30))) {
        Fault("log-on: the item did not register with the watcher");
        return false;
    }
    lives_.back().item = *item;
    // Switched off, the controller keeps its port closed.
    if (enabled_ && !ConnectRemote()) {
        Fault("log-on: the controller did not open its port");
        return false;
    }
    // The state the user left is remembered.
    int icon = IconOfController();
    if (icon != (enabled_ ? kListeningIcon : kOffIcon))
        Fault("log-on: icon " + std::to_string(icon) + " while " +
              (enabled_ ? "enabled" : "disabled"));
    unplugged_ = false;
    std::printf("%s log-on %ld: controller pid %d, item %s, display %s\n", Stamp().c_str(), logons_,
                life.pid, item->c_str(), x_->Name().c_str());
    std::fflush(stdout);
    return true;
}

void Soak::EndLife(const std::string& how) {
    Life& life = lives_.back();
    // Measured as at one minute: listening, with no menu open.
    if (life.atOneMinute && life.pid > 0 && !life.item.empty() &&
        (enabled_ || (Toggle() && enabled_))) {
        DismissMenus();
        life.atEnd = Measure(life.pid);
    }
    life.endedHow = how;
    life.seconds = SecondsSince(life.started);
}

// The display ends, as at log-out: the controller must end with it, cleanly;
// then a new display and the log-on's start.
void Soak::LogOut() {
    CheckKeys("before log-out", seconds(3));
    DismissMenus();
    EndLife("log-out");
    const int pid = lives_.back().pid;
    const std::string item = lives_.back().item;
    x_->Kill();
    if (pid > 0) {
        int status = 0;
        bool ended = Await([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(30));
        if (!ended) {
            Fault("log-out: the controller did not end with its display");
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Fault("log-out: the controller ended with status " + std::to_string(status));
        }
        lives_.back().pid = -pid;
    }
    if (!item.empty() && !Await([&] { return !watcher_->HasOwner(item); }, seconds(10)))
        Fault("log-out: the item stayed on the bus");
    remote_.reset();
    x_ = std::make_unique<testing_support::XServer>();
    if (!x_->Running() || RunDesk({"machine", "set", "display", x_->Setting()}).exitCode != 0) {
        Fault("log-out: no new display");
        return;
    }
    LogOn();
}

void Soak::ReadJournal() {
    for (const layer::JournalEntry& e : journal_->Read()) {
        if (e.kind == "key" && e.fields.size() > 2 && e.fields[2] == "0x0") {
            seenUp_ += e.fields[0] == "0x21";
            seenDown_ += e.fields[0] == "0x22";
        } else if (e.kind == "serial" && !e.fields.empty()) {
            serialLost_ += e.fields[0] == "lost";
            serialBack_ += e.fields[0] == "back";
        }
    }
}

// Waits until the keys seen reach those expected; more or fewer are faults,
// after which the count starts again from what was seen.
void Soak::CheckKeys(const char* when, milliseconds deadline) {
    Await(
        [&] {
            ReadJournal();
            return seenUp_ >= expectedUp_ && seenDown_ >= expectedDown_;
        },
        deadline);
    long missing = std::max(0L, expectedUp_ - seenUp_) + std::max(0L, expectedDown_ - seenDown_);
    long extra = std::max(0L, seenUp_ - expectedUp_) + std::max(0L, seenDown_ - expectedDown_);
    if (missing || extra) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "keys %s: %ld missing, %ld extra (Page Up %ld/%ld, Page "
                      "Down %ld/%ld seen/expected)",
                      when, missing, extra, seenUp_, expectedUp_, seenDown_, expectedDown_);
        Fault(text);
        missingKeys_ += missing;
        extraKeys_ += extra;
        expectedUp_ = seenUp_;
        expectedDown_ = seenDown_;
    }
}

Burst Soak::MakeBurst() {
    auto keyless = [&] {
        BYTE b;
        do
            b = static_cast<BYTE>(random_());
        while (!Keyless(b));
        return static_cast<char>(b);
    };
    const char key = Uniform(0, 1) ? '\x33' : static_cast<char>(0xCC);
    Burst burst{BurstKind::kPress, "", 0, 0};
    // How often each kind comes, in percent, in BurstKind's order.
    static const int weights[] = {30, 15, 10, 7, 13, 7, 18};
    burst.kind = static_cast<BurstKind>(
        std::discrete_distribution<int>(std::begin(weights), std::end(weights))(random_));
    switch (burst.kind) {
        case BurstKind::kPress:  // what the remote sends
            burst.bytes = std::string(1, key);
            break;
        case BurstKind::kFrame:  // a full frame with the key among keyless bytes
            burst.bytes = {keyless(), keyless(), keyless()};
            burst.bytes[Uniform(0, 2)] = key;
            break;
        case BurstKind::kMajority: {  // damaged bits the decoder still reads by majority
            for (int i = 0; i < 3; ++i) {
                BYTE b = static_cast<BYTE>(random_());
                b |= key == '\x33' ? 0x33 : 0xCC;
                if (b == 0x33 || b == 0xCC || b == 0xFF)
                    b = key == '\x33' ? 0x37 : 0xCE;
                burst.bytes += static_cast<char>(i < 2 ? b : keyless());
            }
            break;
        }
        case BurstKind::kLong:  // overlong: the key first, the rest beyond the frame dropped
            burst.bytes = std::string(1, key);
            for (int i = 0, n = Uniform(3, 12); i < n; ++i)
                burst.bytes += keyless();
            break;
        case BurstKind::kMalformed:  // a frame of nothing the decoder knows
            for (int i = 0, n = Uniform(1, 6); i < n; ++i)
                burst.bytes += keyless();
            break;
        case BurstKind::kTie:  // as much up as down: no key
            burst.bytes = {'\x37', static_cast<char>(0xCD), keyless()};
            if (Uniform(0, 1))
                std::swap(burst.bytes[0], burst.bytes[1]);
            break;
        case BurstKind::kNoise:  // line noise: keyless bytes at ragged intervals
            for (int i = 0, n = Uniform(1, 10); i < n; ++i)
                burst.bytes += keyless();
            burst.gapMs = Uniform(1, 40);
            break;
    }
    Frame frame{};
    for (size_t i = 0; i < 3 && i < burst.bytes.size(); ++i)
        frame.bytes[i] = static_cast<BYTE>(burst.bytes[i]);
    burst.key = burst.kind == BurstKind::kNoise ? 0 : KeyForFrame(frame);
    return burst;
}

void Soak::SendBurst() {
    Burst burst = MakeBurst();
    Status sent = Status::kOk;
    if (!remote_) {
        sent = Status::kNoPort;
    } else if (burst.gapMs == 0) {
        sent = remote_->Send(burst.bytes);
    } else {
        for (char b : burst.bytes) {
            if ((sent = remote_->Send(std::string_view(&b, 1))) != Status::kOk)
                break;
            std::this_thread::sleep_for(milliseconds(burst.gapMs));
        }
    }
    if (sent == Status::kUnplugged) {
        pressesUnplugged_ += burst.key != 0;
        return;
    }
    // Switched off, the controller has closed its port: the bytes reach
    // no one, as on a real line.
    if (!enabled_ && sent == Status::kNoPort) {
        (burst.key ? pressesDisabled_ : burst.kind == BurstKind::kNoise ? noise_ : keyless_)++;
        return;
    }
    if (sent != Status::kOk) {
        Fault(std::string("the remote could not send (") + KindName(burst.kind) + " " +
              Hex(burst.bytes) + "): status " + std::to_string(static_cast<int>(sent)));
        if (!ControllerAlive())
            return;
        ConnectRemote();
        return;
    }
    if (!burst.key) {
        (burst.kind == BurstKind::kNoise ? noise_ : keyless_)++;
    } else if (!enabled_) {
        ++pressesDisabled_;
    } else {
        ++pressesEnabled_;
        (burst.key == kPageUp ? expectedUp_ : expectedDown_)++;
        std::string when = std::string("after a ") + KindName(burst.kind) + " " + Hex(burst.bytes);
        CheckKeys(when.c_str(), seconds(3));
    }
}

// Disable or Enable through the panel's menu as dbusmenu hosts show it:
// AboutToShow, its layout, then a click on the first item, which must offer
// the other state.
bool Soak::Toggle() {
    CheckKeys(enabled_ ? "before Disable" : "before Enable", seconds(3));
    Life& life = lives_.back();
    if (GVariant* reply = watcher_->Call(life.item, "/MenuBar", kMenuInterface, "AboutToShow",
                                         g_variant_new("(i)", 0)))
        g_variant_unref(reply);
    auto started = Clock::now();
    std::optional<std::vector<MenuEntry>> entries = PanelLayout(*watcher_, life.item);
    const char* want = enabled_ ? "Disable" : "Enable";
    // An owner slower than the item's wait gets the panel's earlier items
    // (none, the first time), as a panel does, and the panel asks again.
    for (int again = 0; again < 4 && entries && entries->empty(); ++again) {
        ++emptyLayouts_;
        std::printf("%s GetLayout answered no items after %.1f s (for %s); asking again\n",
                    Stamp().c_str(), SecondsSince(started), want);
        std::this_thread::sleep_for(milliseconds(500));
        entries = PanelLayout(*watcher_, life.item);
    }
    if (!entries || entries->empty()) {
        ++toggleFailures_;
        char text[120];
        std::snprintf(text, sizeof text, "the panel's GetLayout %s after %.1f s (for %s)",
                      entries ? "gave an empty menu" : "got no answer", SecondsSince(started),
                      want);
        Fault(text);
        return false;
    }
    if (entries->front().label != want) {
        ++toggleFailures_;
        Fault("the panel's menu offers " + entries->front().label + " where " + want + " was due");
        enabled_ = entries->front().label == "Disable";
        return true;
    }
    GVariant* reply =
        watcher_->Call(life.item, "/MenuBar", kMenuInterface, "Event",
                       g_variant_new("(isvu)", entries->front().id, "clicked",
                                     g_variant_new_int32(0), static_cast<guint32>(time(nullptr))));
    if (reply)
        g_variant_unref(reply);
    const int icon = enabled_ ? kOffIcon : kListeningIcon;
    if (!Await([&] { return IconOfController() == icon; }, seconds(5))) {
        ++toggleFailures_;
        Fault(std::string("the panel's ") + want + " did not change the icon (now " +
              std::to_string(IconOfController()) + ")");
        enabled_ = IconOfController() == kListeningIcon;
        return true;
    }
    enabled_ = !enabled_;
    (enabled_ ? enables_ : disables_)++;
    // Enabled again, the controller opens its port anew.
    if (enabled_ && !ConnectRemote())
        Fault("after Enable the controller did not open its port");
    // The choice is written after the icon changes.
    std::string value;
    if (!Await(
            [&] {
                value = RunDesk({"reg", "get", testing_support::kUninstallKey, "Enable"}).out;
                value = value.substr(0, value.find('\n'));
                return value == (enabled_ ? "1" : "0");
            },
            seconds(5)))
        Fault("Enable in the registry is '" + value + "' after " + want);
    return true;
}

void Soak::CallAtRandom() {
    const BusCall& call = calls_[random_() % calls_.size()];
    const std::string& item = lives_.back().item;
    auto started = Clock::now();
    GVariant* reply =
        watcher_->Call(item, call.path, call.interface, call.method, call.args(random_));
    double took = SecondsSince(started);
    ++busCalls_;
    slowestBusCall_ = std::max(slowestBusCall_, took);
    if (reply)
        g_variant_unref(reply);
    else
        ++busErrors_;
    if (took > 5) {
        ++busSlow_;
        char text[120];
        std::snprintf(text, sizeof text, "bus call %s took %.1f s", call.name, took);
        Fault(text);
    }
    // As a person would, the menu that opened is closed again after a while.
    if (call.opensMenu && dismissAt_ == Clock::time_point::max())
        dismissAt_ = Clock::now() + Between(200, 2500);
}

void Soak::DismissMenus() {
    dismissAt_ = Clock::time_point::max();
    for (const layer::MenuRecord& menu : layer::ListMenuRecords(machine_->Folder()))
        if (!lives_.empty() && menu.owner.pid == lives_.back().pid && layer::DismissMenu(menu))
            ++menusDismissed_;
}

// The panel restarts: its watcher goes and a new one comes on the same bus;
// the item must register with it again.
void Soak::RestartWatcher() {
    watcher_.reset();
    watcher_ = std::make_unique<testing_support::TestWatcher>(bus_);
    ++watcherRestarts_;
    std::optional<std::string> item;
    if (!Await([&] { return (item = watcher_->Item()).has_value(); }, seconds(15))) {
        Fault("the item did not register with the new watcher");
        return;
    }
    if (*item != lives_.back().item)
        Fault("a different item registered with the new watcher: " + *item);
}

void Soak::Unplug() {
    CheckKeys("before unplugging", seconds(3));
    long lost = serialLost_;
    if (!remote_ || remote_->Unplug() != Status::kOk) {
        Fault("the receiver could not be unplugged");
        return;
    }
    ++unplugs_;
    unplugged_ = true;
    if (!Await([&] { return ReadJournal(), serialLost_ > lost; }, seconds(5)))
        Fault("unplugged: the loss was not journaled");
}

void Soak::Plug() {
    long back = serialBack_;
    if (!remote_ || remote_->Plug() != Status::kOk) {
        Fault("the receiver could not be plugged in");
        return;
    }
    ++plugs_;
    unplugged_ = false;
    if (!Await([&] { return ReadJournal(), serialBack_ > back; }, seconds(5)))
        Fault("plugged in: the return was not journaled");
}

int Soak::Run() {
    std::printf("soak: %.1f minutes, seed %llu\n", options_.minutes,
                static_cast<unsigned long long>(options_.seed));
    if (!SetUp() || !LogOn())
        return Report();
    const auto end = start_ + milliseconds(static_cast<long>(options_.minutes * 60000));
    const double runSeconds = options_.minutes * 60;
    // The first life is long (half the run), then a log-out every sixth of
    // it; no life is shorter than 75 s, so that each has its one-minute figures.
    const auto lifeFor = [&](bool first) {
        return milliseconds(static_cast<long>(1000 * std::max(75.0, runSeconds / (first ? 2 : 6))));
    };
    auto logOutAt = lives_.back().started + lifeFor(true);
    auto burstAt = Clock::now() + Between(50, 600);
    auto toggleAt = Clock::now() + Between(2000, 6000);
    auto unplugAt = Clock::now() + seconds(30);
    const auto never = Clock::time_point::max();
    auto plugAt = never;  // while unplugged, when to plug in again
    auto callAt = Clock::now() + Between(300, 2000);
    auto watcherAt = Clock::now() + Between(20000, 60000);
    auto progressAt = Clock::now() + seconds(60);

    while (Clock::now() < end) {
        Life& life = lives_.back();
        // Switched off, the port and its reader are closed: the figures are
        // taken while listening and plugged in, with no menu open.
        if (!life.atOneMinute && life.pid > 0 && SecondsSince(life.started) >= 60 && enabled_ &&
            plugAt == never) {
            CheckKeys("at one minute", seconds(3));
            DismissMenus();
            life.atOneMinute = Measure(life.pid);
            std::printf("%s controller %d at one minute: %ld fds, %ld threads, %ld KiB\n",
                        Stamp().c_str(), life.pid, life.atOneMinute->fds, life.atOneMinute->threads,
                        life.atOneMinute->rssKiB);
        }
        if (!ControllerAlive() || lives_.back().item.empty()) {
            // A controller that went, or a log-on that failed, is brought
            // back by a new log-on; a run that cannot log on ends.
            if (++failedLogOns_ > 3) {
                Fault("no working log-on in four tries; the run ends");
                break;
            }
            LogOut();
            logOutAt = lives_.back().started + lifeFor(false);
            continue;
        }
        failedLogOns_ = 0;
        auto now = Clock::now();
        if (now >= progressAt) {
            progressAt = now + seconds(60);
            std::printf(
                "%s presses %ld/%ld/%ld (enabled/disabled/unplugged), keys %ld, toggles "
                "%ld, plugs %ld, log-ons %ld, watchers %ld, bus calls %ld, faults %zu; "
                "controller %ld fds, %ld threads, %ld KiB\n",
                Stamp().c_str(), pressesEnabled_, pressesDisabled_, pressesUnplugged_,
                seenUp_ + seenDown_, disables_ + enables_, plugs_, logons_, watcherRestarts_,
                busCalls_, faults_.size(), Entries("/proc/" + std::to_string(life.pid) + "/fd"),
                Entries("/proc/" + std::to_string(life.pid) + "/task"),
                StatusKiB(life.pid, "VmRSS:"));
            std::fflush(stdout);
        }
        if (now >= logOutAt && plugAt == never) {
            LogOut();
            logOutAt = lives_.back().started + lifeFor(false);
            if (logOutAt > end - seconds(75))
                logOutAt = end + seconds(1);  // the last life runs to the end
        } else if (now >= plugAt) {
            Plug();
            plugAt = never;
            unplugAt = Clock::now() + seconds(30);
        } else if (plugAt == never && now >= unplugAt) {
            // Switched off, the port is closed and there is nothing to unplug.
            if (!enabled_) {
                unplugAt = now + seconds(5);
                continue;
            }
            Unplug();
            plugAt = Clock::now() + Between(500, 3000);
        } else if (now >= dismissAt_) {
            DismissMenus();
        } else if (plugAt == never && now >= toggleAt) {
            // A controller whose menu no longer answers is logged out and
            // on again, so that the run goes on.
            if (!Toggle()) {
                LogOut();
                logOutAt = lives_.back().started + lifeFor(false);
            }
            toggleAt = Clock::now() + Between(2000, 6000);
        } else if (now >= watcherAt) {
            RestartWatcher();
            watcherAt = Clock::now() + Between(20000, 60000);
        } else if (now >= callAt) {
            CallAtRandom();
            callAt = Clock::now() + Between(100, 1500);
        } else if (now >= burstAt) {
            SendBurst();
            burstAt = Clock::now() + Between(50, 600);
        } else {
            // While unplugged, log-outs and toggles wait for the plug.
            auto next =
                plugAt != never
                    ? std::min({plugAt, burstAt, callAt, watcherAt, progressAt, dismissAt_, end})
                    : std::min({burstAt, toggleAt, callAt, watcherAt, logOutAt, progressAt,
                                unplugAt, dismissAt_, end});
            std::this_thread::sleep_until(next);
        }
    }
    if (plugAt != never)
        Plug();
    CheckKeys("at the end", seconds(3));
    DismissMenus();
    EndLife("end of the run");
    // The last controller closed as a user would, so that its sanitizer's
    // leak check runs too.
    if (lives_.back().pid > 0) {
        int pid = lives_.back().pid, status = 0;
        RunDesk({"close", "Kestrand Control"});
        if (!Await([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(30))) {
            Fault("the last controller did not close");
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Fault("the last controller ended with status " + std::to_string(status));
        }
    }
    return Report();
}

// Sanitizer reports: the files under log_path (ASAN_OPTIONS, UBSAN_OPTIONS)
// that report something (an error, a leak, undefined behaviour).
std::vector<fs::path> SanitizerReports(const fs::path& out) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out, error)) {
        if (entry.path().filename().string().rfind("sanitizer.", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.find("Sanitizer") != std::string::npos ||
                line.find("runtime error") != std::string::npos) {
                found.push_back(entry.path());
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

int Soak::Report() {
    ReadJournal();
    // The machine's journal is kept beside the figures.
    std::error_code error;
    if (machine_)
        fs::copy_file(machine_->Machine().Paths().JournalFile(), options_.out / "journal",
                      fs::copy_options::overwrite_existing, error);
    std::printf("\n== soak figures after %.1f s (seed %llu)\n", SecondsSince(start_),
                static_cast<unsigned long long>(options_.seed));
    std::printf("presses while enabled  %ld (expected keys: Page Up %ld, Page Down %ld)\n",
                pressesEnabled_, expectedUp_ + 0, expectedDown_ + 0);
    std::printf("keys in the journal    Page Up %ld, Page Down %ld; missing %ld, extra %ld\n",
                seenUp_, seenDown_, missingKeys_, extraKeys_);
    std::printf("presses while disabled %ld, while unplugged %ld (no key due)\n", pressesDisabled_,
                pressesUnplugged_);
    std::printf("keyless frames         %ld, noise bursts %ld\n", keyless_, noise_);
    std::printf("Disable / Enable       %ld / %ld (failed %ld; GetLayout without items %ld)\n",
                disables_, enables_, toggleFailures_, emptyLayouts_);
    std::printf("unplugs / plugs        %ld / %ld (journal: lost %ld, back %ld)\n", unplugs_,
                plugs_, serialLost_, serialBack_);
    std::printf("log-ons                %ld\n", logons_);
    std::printf("watcher restarts       %ld\n", watcherRestarts_);
    std::printf(
        "bus calls              %ld (%ld answered with an error; slowest %.3f s, %ld over "
        "5 s), menus dismissed %ld\n",
        busCalls_, busErrors_, slowestBusCall_, busSlow_, menusDismissed_);
    std::printf(
        "controller lives (fds / threads / RSS KiB / CPU s at one minute -> at the end):\n");
    for (const Life& life : lives_) {
        std::printf("  pid %-7d %-15s", std::abs(life.pid), life.endedHow.c_str());
        if (life.atOneMinute && life.atEnd) {
            const Usage &a = *life.atOneMinute, &b = *life.atEnd;
            std::printf(" %ld / %ld / %ld / %.1f -> %ld / %ld / %ld / %.1f (%.0f s)\n", a.fds,
                        a.threads, a.rssKiB, a.cpuSeconds, b.fds, b.threads, b.rssKiB, b.cpuSeconds,
                        life.seconds);
            auto within = [&](const char* what, long first, long last) {
                if (std::abs(last - first) * 20 <= first)
                    return true;
                Fault(std::string("controller ") + std::to_string(std::abs(life.pid)) + ": " +
                      what + " " + std::to_string(first) + " at one minute, " +
                      std::to_string(last) + " at the end (over 5 %)");
                return false;
            };
            bool fdsKept = within("descriptors", a.fds, b.fds);
            bool threadsKept = within("threads", a.threads, b.threads);
            within("resident KiB", a.rssKiB, b.rssKiB);
            if (!fdsKept || !threadsKept || a.fds != b.fds || a.threads != b.threads) {
                std::printf("    descriptors at one minute: %s\n    at the end: %s\n",
                            Joined(a.fdTargets).c_str(), Joined(b.fdTargets).c_str());
                std::printf("    threads at one minute: %s\n    at the end: %s\n",
                            Joined(a.threadNames).c_str(), Joined(b.threadNames).c_str());
            }
        } else {
            std::printf(" too short a life to compare\n");
        }
    }
    std::vector<fs::path> reports = SanitizerReports(options_.out);
    std::printf("sanitizer reports      %zu\n", reports.size());
    for (const fs::path& report : reports) {
        std::printf("--- %s\n", report.c_str());
        std::ifstream in(report);
        std::string line;
        for (int n = 0; n < 60 && std::getline(in, line); ++n)
            std::printf("%s\n", line.c_str());
        Fault("sanitizer report " + report.filename().string());
    }
    std::printf("faults                 %zu\n", faults_.size());
    for (const std::string& fault : faults_)
        std::printf("  %s\n", fault.c_str());
    std::printf("%s\n", faults_.empty() ? "soak: PASS" : "soak: FAIL");
    return faults_.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.seed = std::random_device{}();
    options.out = fs::current_path();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--out" && i + 1 < argc) {
            options.out = argv[++i];
        } else if (char* end = nullptr;
                   (options.minutes = std::strtod(arg.c_str(), &end)) > 0 && *end == '\0') {
        } else {
            std::fprintf(stderr, "usage: controller_soak [MINUTES] [--seed N] [--out DIR]\n");
            return 2;
        }
    }
    std::error_code error;
    fs::create_directories(options.out, error);
    return Soak(options).Run();
}
