// The installer on an X display (display=x11), on a private Xvfb:
//
// - from a person's click on Yes (XTest, at the button's middle) to the
//   progress window mapped on the screen (a map-notify on the root); the
//   goal is 50 ms;
// - the installer's copy (200 files of 64 KiB) with its progress window on
//   the display against the same copy on a machine without one
//   (display=none), alternating round by round on fresh machines, 11 rounds
//   each or KESTRAND_COPY_ROUNDS; printed: both medians and X's over none's
//   (1.10 or less: within 10 %);
// - the controller's menu: from a click on its tray icon, and from a panel's
//   ContextMenu call on its StatusNotifierItem, to the menu mapped (goal
//   50 ms).
//
//   build/bin/install_on_display_bench [--benchmark_filter=Click]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "installer/install_sequence.h"
#include "installer/installer_resources.h"
#include "installer/progress_window.h"
#include "platform/calls/shell/tray_click.h"
#include "platform/machine/dialog_record.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/tray_record.h"
#include "platform/win32.h"
#include "tests/support/installed_controller.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_watcher.h"
#include "tests/support/x_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench_support::NowMicros;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::XServer;

constexpr char kSetupTitle[] = "Kestrand 1.0.0.1";
constexpr uint32_t kNavy = 0x800000;  // an active caption, as pictures hold it

layer::Settings WithDisplay(const std::string& display) {
    layer::Settings settings;
    if (layer::Status set = layer::SetSetting(&settings, "display", display); !set)
        std::fprintf(stderr, "%s\n", set.text().c_str());
    return settings;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

pid_t SpawnSetup() {
    std::string program = KESTRAND_DISK1_DIR "/setup.exe";
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// The Yes button's rectangle from the dialog's record (screen = root here).
std::optional<layer::RecordRect> YesButton(const fs::path& machine, int pid) {
    for (const auto& d : layer::ListDialogRecords(machine)) {
        if (d.owner.pid != pid || !d.visible)
            continue;
        for (const auto& c : d.controls)
            if (c.id == IDOK)
                return c.rect;
    }
    return std::nullopt;
}

// A connection that hears every window of the root being mapped.
class MapWatcher {
  public:
    explicit MapWatcher(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~MapWatcher() { xcb_disconnect(c_); }
    bool Ok() const { return xcb_connection_has_error(c_) == 0; }
    void Drop() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
            std::free(e);
    }
    // Microseconds (the monotonic clock) when an untitled window other than
    // `except` was mapped (the progress window, an untitled #32770); 0 when
    // none was within `deadlineMicros`. The title is asked after the time is
    // taken.
    uint64_t NextUntitledMap(xcb_window_t except, uint64_t deadlineMicros) {
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                xcb_window_t mapped = XCB_NONE;
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    mapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                std::free(e);
                uint64_t at = NowMicros();
                if (mapped != XCB_NONE && mapped != except && Untitled(mapped))
                    return at;
            }
            uint64_t now = NowMicros();
            if (now >= deadlineMicros || !Ok())
                return 0;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>((deadlineMicros - now) / 1000) + 1);
        }
    }

  private:
    bool Untitled(xcb_window_t window) {
        const char name[] = "_NET_WM_NAME";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr),
            &std::free);
        if (!atom)
            return false;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> title(
            xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr),
            &std::free);
        return title && xcb_get_property_value_length(title.get()) == 0;
    }

    xcb_connection_t* c_;
};

// One round: setup.exe's dialog on the screen, a click on Yes, the progress
// window mapped. Microseconds from the click, or 0 when something failed.
double ClickToProgressOnce(XServer& x, MapWatcher& watcher) {
    TempMachine machine(WithDisplay(x.Setting()));
    pid_t pid = SpawnSetup();
    if (pid <= 0)
        return 0;
    std::optional<testing_support::XWindowInfo> dialog;
    std::optional<layer::RecordRect> yes;
    bool ready = WaitFor(
        [&] {
            dialog = x.FindWindow(kSetupTitle);
            yes = YesButton(machine.Folder(), pid);
            // As a person, who clicks what the screen shows: the caption.
            return dialog && dialog->mapped && yes &&
                   x.Screenshot().At(dialog->x + dialog->width / 2, dialog->y + 5) == kNavy;
        },
        std::chrono::seconds(20));
    double micros = 0;
    if (ready) {
        watcher.Drop();
        uint64_t clicked = NowMicros();
        x.Click((yes->left + yes->right) / 2, (yes->top + yes->bottom) / 2);
        uint64_t mapped = watcher.NextUntitledMap(dialog->id, clicked + 10'000'000);
        micros = mapped ? static_cast<double>(mapped - clicked) : 0;
    }
    // The install itself is not measured: setup ends here, before it would
    // start a controller.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return micros;
}

void BM_ClickOnYesToProgressMapped(benchmark::State& state) {
    XServer x;
    if (!x.Running()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    MapWatcher watcher(x.Name());
    // The first round fills the host's font cache; it is not counted.
    if (!watcher.Ok() || ClickToProgressOnce(x, watcher) <= 0) {
        state.SkipWithError("no progress window after the click");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        double micros = ClickToProgressOnce(x, watcher);
        if (micros <= 0) {
            state.SkipWithError("no progress window after the click");
            return;
        }
        state.SetIterationTime(micros / 1e6);
        times.push_back(micros);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = Median(times) / 1000;
    state.counters["max_ms"] = times.back() / 1000;
    std::printf(
        "click on Yes to progress window mapped: median %.2f ms, min %.2f, max %.2f "
        "(goal 50 ms)\n",
        Median(times) / 1000, times.front() / 1000, times.back() / 1000);
}
BENCHMARK(BM_ClickOnYesToProgressMapped)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int Rounds() {
    const char* text = std::getenv("KESTRAND_COPY_ROUNDS");
    int rounds = text ? std::atoi(text) : 0;
    return std::max(rounds, 11);
}

// The installer's copy from `source` (a host folder, reached through drive
// Z:) on a fresh machine with `display`, its progress window shown and
// painted after each file: seconds, or negative when files were left out.
double CopyOnce(const std::string& display, const fs::path& source, int count) {
    TempMachine machine(WithDisplay(display));
    std::string drivePath = "Z:" + source.string();
    std::replace(drivePath.begin(), drivePath.end(), '/', '\\');
    const auto installFolder = layer::ToHostPath(InstallFolder().Text());
    if (!SetCurrentDirectoryA(drivePath.c_str()) || !installFolder)
        return -1;
    fs::create_directories(*installFolder);
    HWND progress = CreateProgressWindow(nullptr);
    if (!progress)
        return -1;
    auto start = std::chrono::steady_clock::now();
    CopyInstallFiles(progress);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DestroyWindow(progress);
    bool complete =
        std::distance(fs::directory_iterator(*installFolder), fs::directory_iterator()) == count;
    return complete ? seconds : -1;
}

// The times from `open` (which opens the installed controller's menu) to the
// menu mapped on the screen, 11 rounds after a warm-up; the menu is dismissed
// between rounds. The first round warms the fonts.
template <class Open>
void MenuMappedTimes(benchmark::State& state, XServer& x,
                     testing_support::InstalledController& machine, Open open, const char* what) {
    testing_support::RunningProgram controller(machine.Program(), {});
    if (!WaitFor([&] { return !layer::ListTrayRecords(machine.Folder()).empty(); },
                 std::chrono::seconds(20))) {
        state.SkipWithError("the controller showed no tray icon");
        return;
    }
    MapWatcher watcher(x.Name());
    auto once = [&]() -> double {
        watcher.Drop();
        uint64_t start = NowMicros();
        if (!open())
            return 0;
        uint64_t mapped = watcher.NextUntitledMap(XCB_NONE, start + 5'000'000);
        testing_support::RunDesk({"menu", "dismiss"});
        WaitFor([&] { return layer::ListMenuRecords(machine.Folder()).empty(); });
        return mapped ? static_cast<double>(mapped - start) : 0;
    };
    if (!watcher.Ok() || once() <= 0) {
        state.SkipWithError("no menu");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        double micros = once();
        if (micros <= 0) {
            state.SkipWithError("no menu");
            return;
        }
        state.SetIterationTime(micros / 1e6);
        times.push_back(micros);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = Median(times) / 1000;
    std::printf("%s to menu mapped: median %.2f ms, min %.2f, max %.2f (goal 50 ms)\n", what,
                Median(times) / 1000, times.front() / 1000, times.back() / 1000);
    testing_support::RunDesk({"close", "Kestrand Control"});
    controller.Wait();
}

// From a click on the controller's tray icon (the pointer moved to it on the
// display, the button's down and up posted, as `desk tray click` does) to its
// menu mapped on the screen.
void BM_TrayClickToMenuMapped(benchmark::State& state) {
    XServer x;
    if (!x.Running()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    testing_support::InstalledController machine(WithDisplay(x.Setting()));
    if (!machine.Ready()) {
        state.SkipWithError(machine.Why().c_str());
        return;
    }
    auto open = [&] {
        layer::TrayClick click;
        click.right = true;
        return static_cast<bool>(layer::ClickTrayIcon(machine.Folder(), click));
    };
    MenuMappedTimes(state, x, machine, open, "tray click");
}
BENCHMARK(BM_TrayClickToMenuMapped)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// From a panel's ContextMenu call on the controller's StatusNotifierItem (a
// private session bus, a watcher as the panel) to its menu mapped there.
void BM_PanelContextMenuToMenuMapped(benchmark::State& state) {
    XServer x;
    testing_support::PrivateBus bus;
    if (!x.Running() || !bus.Running()) {
        state.SkipWithError("Xvfb or dbus-daemon is not installed or did not start");
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    {
        testing_support::TestWatcher panel(bus);
        testing_support::InstalledController machine(WithDisplay(x.Setting()));
        if (!machine.Ready()) {
            state.SkipWithError(machine.Why().c_str());
        } else {
            auto open = [&] {
                std::optional<std::string> item;
                if (!WaitFor([&] { return (item = panel.Item()).has_value(); }))
                    return false;
                GVariant* reply =
                    panel.Call(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "ContextMenu", g_variant_new("(ii)", 600, 500));
                if (reply)
                    g_variant_unref(reply);
                return reply != nullptr;
            };
            MenuMappedTimes(state, x, machine, open, "panel ContextMenu");
        }
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
BENCHMARK(BM_PanelContextMenuToMenuMapped)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CopyWithProgressOnDisplayAgainstNone(benchmark::State& state) {
    const int count = 200;
    const size_t size = 64 << 10;
    XServer x;
    if (!x.Running()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    EnsureInstallerResources();
    TempMachine sourceMachine;  // holds the files to install, outside the rounds' machines
    const fs::path source = sourceMachine.C("disk1");
    fs::create_directories(source);
    std::string block(size, '\0');
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (int i = 0; i < count; ++i)
        std::ofstream(source / ("file" + std::to_string(i) + ".bin"), std::ios::binary) << block;
    // The first copy on the display opens it and fills the font cache.
    if (CopyOnce(x.Setting(), source, count) < 0) {
        state.SkipWithError("the copy failed");
        return;
    }
    std::vector<double> onX, none;
    const int rounds = Rounds();
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Which goes first swaps each round, so a drift hits both.
            double a = CopyOnce(round % 2 ? "none" : x.Setting(), source, count);
            double b = CopyOnce(round % 2 ? x.Setting() : "none", source, count);
            if (a < 0 || b < 0) {
                state.SkipWithError("a copy failed or left files out");
                return;
            }
            onX.push_back(round % 2 ? b : a);
            none.push_back(round % 2 ? a : b);
        }
    }
    double x11 = Median(onX), plain = Median(none);
    state.counters["x11_med_ms"] = x11 * 1e3;
    state.counters["none_med_ms"] = plain * 1e3;
    state.counters["x11_over_none"] = x11 / plain;
    std::printf(
        "%d x %zu bytes, %d rounds each: on the display median %.2f ms, "
        "without a display median %.2f ms, ratio %.3f (goal 1.10 or less)\n",
        count, size, rounds, x11 * 1e3, plain * 1e3, x11 / plain);
}
BENCHMARK(BM_CopyWithProgressOnDisplayAgainstNone)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
