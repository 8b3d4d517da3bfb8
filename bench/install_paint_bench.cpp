// The installer's painting:
//
// - the time from setup.exe's start (disk1, its dialog asked for) to its
//   dialog's first painted picture (the machine set to save every picture),
//   fonts already in the host's cache, beside the start and end of
//   `remove.exe -s` on an empty machine, which paints nothing, as the
//   baseline; and setup's private memory while the dialog is shown
//   (Private_Clean + Private_Dirty, /proc/PID/smaps_rollup). Until the dialog
//   paints, its shown record stands in for the picture (painted = 0);
// - setup's private memory while its progress window is shown (Yes pressed),
//   where the percentage is drawn with the real fonts;
// - one paint of the progress window, in this process.
//
//   build/bin/install_paint_bench [--benchmark_filter=Progress]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "installer/progress_window.h"
#include "platform/machine/dialog_record.h"
#include "platform/machine/window_pictures.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench_support::NowMicros;
using testing_support::RunDesk;
using testing_support::TempMachine;

constexpr char kSetupTitle[] = "Kestrand 1.0.0.1";

layer::Settings SavingPictures() {
    layer::Settings settings;
    settings.other[layer::kSavePicturesSetting] = "on";
    return settings;
}

// Started with its standard error discarded: remove.exe says why it removes
// nothing, once a round.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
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

bool HasSavedPicture(const fs::path& machine) {
    std::error_code error;
    fs::directory_iterator pictures(machine / "run" / "pictures", error);
    return !error && pictures != fs::directory_iterator();
}

bool DialogShown(const fs::path& machine, int pid) {
    for (const auto& dialog : layer::ListDialogRecords(machine))
        if (dialog.owner.pid == pid && dialog.visible)
            return true;
    return false;
}

// One start of setup.exe on a fresh machine: microseconds to its first
// picture (or, without one, to its shown dialog), its private memory then,
// and whether it painted. False when it showed nothing within 10 s.
struct SetupStart {
    double micros = 0;
    long privateKiB = 0;
    bool painted = false;
};

bool StartSetupOnce(SetupStart* start) {
    TempMachine machine(SavingPictures());
    const fs::path folder = machine.Folder();
    uint64_t spawned = NowMicros();
    pid_t pid = Spawn(KESTRAND_DISK1_DIR "/setup.exe", {});
    if (pid <= 0)
        return false;
    uint64_t deadline = spawned + 10'000'000;
    bool shown = false;
    // A dialog that paints nothing is caught by its record; the picture, when
    // one comes, follows the record within the same message dispatch.
    uint64_t shownAt = 0;
    while (NowMicros() < deadline) {
        if (HasSavedPicture(folder)) {
            start->painted = true;
            shown = true;
            start->micros = static_cast<double>(NowMicros() - spawned);
            break;
        }
        if (!shownAt && DialogShown(folder, pid))
            shownAt = NowMicros();
        // Without painting within 0.5 s of being shown, it paints nothing.
        if (shownAt && NowMicros() - shownAt > 500'000) {
            shown = true;
            start->micros = static_cast<double>(shownAt - spawned);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (shown)
        start->privateKiB = PrivateKiB(pid);
    if (RunDesk({"press", kSetupTitle, "{esc}"}).exitCode != 0)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return shown;
}

// remove.exe -s where nothing is installed: the layer's start, a look at
// the machine, and its end; nothing painted.
double BaselineMicros() {
    TempMachine machine;
    uint64_t spawned = NowMicros();
    pid_t pid = Spawn(testing_support::BinPath("remove.exe"), {"-s"});
    if (pid <= 0)
        return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<double>(NowMicros() - spawned);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_SetupStartToDialogPicture(benchmark::State& state) {
    SetupStart warm;
    // The first run fills the host's font cache; it is not counted.
    if (!StartSetupOnce(&warm)) {
        state.SkipWithError("setup.exe showed no dialog");
        return;
    }
    std::vector<double> starts, baselines;
    long privateKiB = 0;
    bool painted = true;
    for (auto _ : state) {
        SetupStart start;
        if (!StartSetupOnce(&start)) {
            state.SkipWithError("setup.exe showed no dialog");
            return;
        }
        state.SetIterationTime(start.micros / 1e6);
        starts.push_back(start.micros);
        privateKiB = std::max(privateKiB, start.privateKiB);
        painted = painted && start.painted;
        state.PauseTiming();
        baselines.push_back(BaselineMicros());
        state.ResumeTiming();
    }
    double setup = Median(starts), baseline = Median(baselines);
    state.counters["setup_ms"] = setup / 1000;
    state.counters["baseline_ms"] = baseline / 1000;
    state.counters["difference_ms"] = (setup - baseline) / 1000;
    state.counters["private_MiB"] = static_cast<double>(privateKiB) / 1024;
    state.counters["painted"] = painted ? 1 : 0;
}
BENCHMARK(BM_SetupStartToDialogPicture)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SetupMemoryWhileProgressShown(benchmark::State& state) {
    long privateKiB = 0;
    for (auto _ : state) {
        TempMachine machine(SavingPictures());
        const fs::path folder = machine.Folder();
        pid_t pid = Spawn(KESTRAND_DISK1_DIR "/setup.exe", {});
        if (pid <= 0 || !testing_support::WaitFor([&] { return DialogShown(folder, pid); }) ||
            RunDesk({"press", kSetupTitle, "{enter}"}).exitCode != 0) {
            state.SkipWithError("setup.exe showed no dialog");
            if (pid > 0)
                kill(pid, SIGKILL);
            return;
        }
        // The progress window's pictures are the only ones 412 x 60; the
        // install pauses a second after its last file, the window still shown.
        bool progress = testing_support::WaitFor([&] {
            for (const auto& picture : layer::SavedPictures(folder))
                if (picture.width == 412 && picture.height == 60)
                    return true;
            return false;
        });
        if (progress)
            privateKiB = PrivateKiB(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!progress) {
            state.SkipWithError("no progress window painted");
            return;
        }
    }
    state.counters["private_MiB"] = static_cast<double>(privateKiB) / 1024;
}
BENCHMARK(BM_SetupMemoryWhileProgressShown)->Iterations(1)->Unit(benchmark::kSecond);

// The progress window's WM_PAINT: the bar's bitmap, its percentage drawn
// with the real font, the inversion, the outline, the copy to the window and
// the picture kept for desk shot.
void BM_ProgressWindowPaint(benchmark::State& state) {
    TempMachine machine;
    progressPercent = 0;
    HWND window = CreateProgressWindow(nullptr);
    if (!window) {
        state.SkipWithError("no progress window");
        return;
    }
    int percent = 0;
    for (auto _ : state) {
        progressPercent = percent;
        percent = (percent + 7) % 101;
        ProgressDlgProc(window, WM_PAINT, 0, 0);
    }
    DestroyWindow(window);
}
BENCHMARK(BM_ProgressWindowPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
