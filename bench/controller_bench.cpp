// The whole controller, kestrand.exe, as a separate process on a simulated
// machine with the remote on a pseudo-terminal:
//
// - idle while listening: processor time (/proc/PID/stat), wake-ups (the
//   voluntary context switches of every thread, /proc/PID/task/*/status) and
//   private memory (/proc/PID/smaps_rollup), beside the poll ticks the
//   period allows (KESTRAND_IDLE_SECONDS, 10 by default); the same with the
//   tray icon also on a private session bus, seen by a panel's watcher;
// - the time from the process's start to its tray icon, beside the start of
//   a program that does nothing (/bin/true) as the baseline;
// - the latency from the remote's last byte, written into the port's far end,
//   to the key in the journal, beside the burst's time on the line (bytes x
//   10 bits / 38400 baud);
// - with key_sink=xtest on a private Xvfb, the latency from a 3-byte burst's
//   last byte to the Prior key press read by a focused window of another
//   client (goal: p99 2 ms or less on a quiet machine), beside the same
//   XTest key made by the benchmark itself.
//
//   build-bench/bin/controller_bench [--benchmark_filter=Idle]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "controller/listener_control.h"
#include "platform/desktop/x_display.h"
#include "platform/machine/machine.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"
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
using bench_support::FileSize;
using bench_support::NowMicros;
using testing_support::RunDesk;
using testing_support::RunningProgram;

// A machine as the installer leaves it for the controller.
class InstalledMachine : public testing_support::InstalledController {
  public:
    explicit InstalledMachine(const layer::Settings& settings = layer::Settings())
        : InstalledController(settings) {
        if (!Ready())
            std::fprintf(stderr, "%s\n", Why().c_str());
    }
    layer::Machine Paths() { return Machine().Paths(); }
};

// The tray record's time of adding, once the program `pid` has published
// its icon; 0 until then.
uint64_t TrayAddedBy(const fs::path& machine, int pid) {
    for (const auto& icon : layer::ListTrayRecords(machine))
        if (icon.owner.pid == pid)
            return icon.added;
    return 0;
}

// Polls without a fixed sleep's blindness: short pauses, a deadline.
template <class Condition>
bool Await(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool CloseController(RunningProgram& controller) {
    return RunDesk({"close", "Kestrand Control"}).exitCode == 0 && controller.Wait() == 0;
}

// ---- figures from /proc ----

// User plus system time of the process, in seconds.
double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Voluntary context switches by thread id: each one a wake-up after a wait.
std::map<std::string, long> WakeUps(int pid) {
    std::map<std::string, long> counts;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                counts[task.path().filename().string()] = std::stol(line.substr(24));
    }
    return counts;
}

// Private_Clean + Private_Dirty of the whole process, in KiB.
long PrivateKiB(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

// ---- benchmarks ----

// The idle figures of a controller started on `machine`, once `ready`
// holds beside its tray icon and reception.
template <class Ready>
void MeasureIdle(benchmark::State& state, InstalledMachine& machine, Ready ready) {
    const char* text = std::getenv("KESTRAND_IDLE_SECONDS");
    const int seconds = text ? std::atoi(text) : 10;
    RunningProgram controller(machine.Program(), {});
    auto listening = [&] {
        for (const auto& entry : layer::ReadJournal(machine.Paths().JournalFile()))
            if (entry.kind == "driver" && entry.fields.size() > 1 &&
                entry.fields[1] == "reception on")
                return true;
        return false;
    };
    if (!Await([&] { return TrayAddedBy(machine.Folder(), controller.Pid()) != 0; }) ||
        !Await(listening) || !Await(ready)) {
        state.SkipWithError("the controller did not start listening");
        return;
    }
    // Past start-up's last steps before the counting begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double cpu = 0;
    std::map<std::string, long> before, after;
    for (auto _ : state) {
        before = WakeUps(controller.Pid());
        double cpuBefore = CpuSeconds(controller.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        cpu = CpuSeconds(controller.Pid()) - cpuBefore;
        after = WakeUps(controller.Pid());
    }
    // The main thread has the process's id; the others are the reader and
    // whatever the layer runs beside it.
    long mainWakeUps = 0, otherWakeUps = 0;
    for (const auto& [tid, count] : after) {
        long delta = count - (before.count(tid) ? before[tid] : 0);
        (tid == std::to_string(controller.Pid()) ? mainWakeUps : otherWakeUps) += delta;
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["wakeups_main"] = static_cast<double>(mainWakeUps);
    state.counters["wakeups_others"] = static_cast<double>(otherWakeUps);
    state.counters["threads"] = static_cast<double>(after.size());
    state.counters["poll_ticks"] = static_cast<double>(seconds * 1000 / POLL_PERIOD_MS);
    state.counters["private_KiB"] = static_cast<double>(PrivateKiB(controller.Pid()));
    state.counters["idle_s"] = seconds;
    CloseController(controller);
}
void BM_IdleWhileListening(benchmark::State& state) {
    InstalledMachine machine;
    MeasureIdle(state, machine, [] { return true; });
}
BENCHMARK(BM_IdleWhileListening)->Iterations(1)->Unit(benchmark::kSecond);

// The same on a desktop (a private Xvfb) with a panel on a private session
// bus: the tray icon is a StatusNotifierItem there too, and neither the
// display nor the bus may add wake-ups of their own.
void BM_IdleWithTheItemOnTheBus(benchmark::State& state) {
    testing_support::XServer x;
    testing_support::PrivateBus bus;
    layer::Settings settings;
    if (!x.Running() || !bus.Running() || !layer::SetSetting(&settings, "display", x.Setting())) {
        state.SkipWithError("Xvfb or dbus-daemon is not installed or did not start");
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    {
        testing_support::TestWatcher watcher(bus);
        InstalledMachine machine(settings);
        MeasureIdle(state, machine, [&] { return watcher.Item().has_value(); });
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
BENCHMARK(BM_IdleWithTheItemOnTheBus)->Iterations(1)->Unit(benchmark::kSecond);

// Spawned and reaped: the cost of any process's start, the baseline.
double TrueMicros() {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    uint64_t start = NowMicros();
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<double>(NowMicros() - start);
}

void BM_StartToTrayIcon(benchmark::State& state) {
    InstalledMachine machine;
    std::vector<double> starts;
    double baseline = 0;
    for (auto _ : state) {
        uint64_t spawned = NowMicros();
        RunningProgram controller(machine.Program(), {});
        uint64_t added = 0;
        if (!Await(
                [&] { return (added = TrayAddedBy(machine.Folder(), controller.Pid())) != 0; })) {
            state.SkipWithError("no tray icon");
            return;
        }
        double micros = static_cast<double>(added - spawned);
        state.SetIterationTime(micros / 1e6);
        starts.push_back(micros);
        state.PauseTiming();
        CloseController(controller);
        baseline += TrueMicros();
        state.ResumeTiming();
    }
    std::sort(starts.begin(), starts.end());
    state.counters["median_ms"] = starts[starts.size() / 2] / 1000;
    state.counters["true_ms"] = baseline / static_cast<double>(starts.size()) / 1000;
    state.counters["ratio"] = starts[starts.size() / 2] / (baseline / starts.size());
}
BENCHMARK(BM_StartToTrayIcon)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Once the controller shows its icon and the remote's end of its port is
// connected, past the reader's start-up purge; false when that never came.
bool AwaitPort(InstalledMachine& machine, RunningProgram& controller, layer::SerialRemote& remote) {
    if (!Await([&] { return TrayAddedBy(machine.Folder(), controller.Pid()) != 0; }) || !Await([&] {
            return remote.Connect(machine.Folder(), "COM1") == layer::SerialRemote::Status::kOk;
        }))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

// A burst of `bytes` bytes (0x33 first, the rest 0x00: Page Up) at the
// line's pace, 38400 baud. Returns the time taken just before the last
// byte's write: a writer descheduled after it must not make the key look
// older than its burst.
uint64_t SendPageUpBurst(layer::SerialRemote& remote, int bytes) {
    const double lineMicros = bytes * 10 * 1e6 / 38400;
    auto due = std::chrono::steady_clock::now();
    uint64_t lastByte = 0;
    for (int b = 0; b < bytes; ++b) {
        char byte = b == 0 ? 0x33 : 0x00;
        std::this_thread::sleep_until(due);
        lastByte = NowMicros();
        remote.Send(std::string_view(&byte, 1));
        due += std::chrono::microseconds(static_cast<int>(lineMicros / bytes));
    }
    return lastByte;
}

// The journal's key-downs (kind `key`, flags 0x0), oldest first.
std::vector<uint64_t> KeyDowns(const fs::path& journal) {
    std::vector<uint64_t> times;
    for (const auto& entry : layer::ReadJournal(journal))
        if (entry.kind == "key" && entry.fields.size() > 2 && entry.fields[2] == "0x0")
            times.push_back(entry.monotonicUs);
    return times;
}

// A burst of `bytes` bytes, then the time from its last byte to the key-down
// in the journal. Keys are matched to bursts by order (a burst's key is the
// first key-down after the previous burst's), so a burst is lost only when
// no key came for it within a second, however the two processes were
// scheduled; `keys` counts every key-down of the run beside the bursts sent.
void BM_RemoteToKeyThroughTheProgram(benchmark::State& state) {
    const int bytes = static_cast<int>(state.range(0));
    const int bursts = 200;
    InstalledMachine machine;
    RunningProgram controller(machine.Program(), {});
    layer::SerialRemote remote;
    if (!AwaitPort(machine, controller, remote)) {
        state.SkipWithError("the controller did not open its port");
        return;
    }
    const fs::path journal = machine.Paths().JournalFile();
    const double lineMicros = bytes * 10 * 1e6 / 38400;
    std::vector<double> latencies;
    int lost = 0;
    int early = 0;
    const size_t keysBefore = KeyDowns(journal).size();
    size_t keysSeen = keysBefore;
    for (auto _ : state) {
        for (int i = 0; i < bursts; ++i) {
            off_t journalSize = FileSize(journal);
            uint64_t lastByte = SendPageUpBurst(remote, bytes);
            uint64_t keyAt = 0;
            Await(
                [&] {
                    if (FileSize(journal) == journalSize)
                        return false;
                    // The burst's key is the newest one since the last
                    // burst's; any before it came late for a burst given up.
                    std::vector<uint64_t> keys = KeyDowns(journal);
                    if (keys.size() <= keysSeen)
                        return false;
                    keyAt = keys.back();
                    keysSeen = keys.size();
                    return true;
                },
                std::chrono::seconds(1));
            if (!keyAt) {
                ++lost;
                continue;
            }
            if (keyAt < lastByte) {
                // The writer was descheduled inside the burst for longer than
                // the burst window, so the controller keyed the bytes it had
                // (zero-filled, the same frame): a key, but no latency.
                ++early;
                continue;
            }
            latencies.push_back(static_cast<double>(keyAt - lastByte));
            // The key-up and the next wait pass before the next burst.
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Every key-down of the run, matched or not: bursts minus this is what
    // the controller really dropped.
    const size_t keys = KeyDowns(journal).size() - keysBefore;
    CloseController(controller);
    if (!bench_support::ReportLatencies(state, latencies, lost))
        return;
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["early"] = early;
    state.counters["line_us"] = lineMicros;
    state.counters["p50_per_line"] = latencies[latencies.size() / 2] / lineMicros;
}
BENCHMARK(BM_RemoteToKeyThroughTheProgram)
    ->ArgName("bytes")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One Xvfb for the benchmarks on a display, started once for all of them.
testing_support::XServer& SharedX() {
    static testing_support::XServer x;
    return x;
}

// A 3-byte burst (Page Up) at the line's pace, then the time from its last
// byte to the Prior key press at the X client with the focus, which the
// controller's keys reach through XTest.
void BM_RemoteToKeyAtTheXClient(benchmark::State& state) {
    const int bytes = 3;
    const int bursts = 200;
    testing_support::XServer& x = SharedX();
    if (!x.Running()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    layer::Settings settings;
    if (!layer::SetSetting(&settings, "display", x.Setting()) ||
        !layer::SetSetting(&settings, "key_sink", "xtest")) {
        state.SkipWithError("bad settings");
        return;
    }
    InstalledMachine machine(settings);
    testing_support::KeyReader reader(x, "reader");
    layer::XDisplay* display = layer::XDisplay::Get(x.Name());
    if (!reader.Ready() || !display) {
        state.SkipWithError("the reading window did not come up");
        return;
    }
    RunningProgram controller(machine.Program(), {});
    layer::SerialRemote remote;
    if (!AwaitPort(machine, controller, remote)) {
        state.SkipWithError("the controller did not open its port");
        return;
    }
    const double lineMicros = bytes * 10 * 1e6 / 38400;
    std::vector<double> latencies;
    int lost = 0;
    for (auto _ : state) {
        for (int i = 0; i < bursts; ++i) {
            uint64_t lastByte = SendPageUpBurst(remote, bytes);
            std::optional<testing_support::KeyReader::Key> key;
            while ((key = reader.Next(1000)) && !key->press) {
            }
            if (!key || display->KeySym(key->code) != 0xff55u) {  // Prior
                ++lost;
                continue;
            }
            latencies.push_back(static_cast<double>(key->atMicros - lastByte));
            // Its release, and a remote's pause, before the next burst.
            while ((key = reader.Next(100)) && key->press) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    CloseController(controller);
    if (!bench_support::ReportLatencies(state, latencies, lost))
        return;
    state.counters["line_us"] = lineMicros;
}
BENCHMARK(BM_RemoteToKeyAtTheXClient)->Iterations(1)->Unit(benchmark::kSecond);

// The baseline: the same XTest key made by this process itself, to the same
// focused window, so that what the display adds stands apart from what the
// controller adds.
void BM_XTestKeyAloneToTheXClient(benchmark::State& state) {
    const int keys = 200;
    testing_support::XServer& x = SharedX();
    if (!x.Running()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    testing_support::KeyReader reader(x, "baseline reader");
    layer::XDisplay* display = layer::XDisplay::Get(x.Name());
    if (!reader.Ready() || !display) {
        state.SkipWithError("the reading window did not come up");
        return;
    }
    std::vector<double> latencies;
    int lost = 0;
    for (auto _ : state) {
        for (int i = 0; i < keys; ++i) {
            uint64_t sent = NowMicros();
            display->FakeKey(0xff55u, true);
            std::optional<testing_support::KeyReader::Key> key = reader.Next(1000);
            display->FakeKey(0xff55u, false);
            if (!key || !key->press) {
                ++lost;
                continue;
            }
            latencies.push_back(static_cast<double>(key->atMicros - sent));
            while ((key = reader.Next(100)) && key->press) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    bench_support::ReportLatencies(state, latencies, lost);
}
BENCHMARK(BM_XTestKeyAloneToTheXClient)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
