// The installer's copy against cp on the same folder, in the same run: many
// small files and a few large ones, with the progress window painting after
// each file. The copy's closing one-second pause is taken out of its time.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/install_sequence.h"
#include "installer/progress_window.h"
#include "platform/win32.h"
#include "installer/installer_resources.h"
#include "src3/file.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void MakeFiles(const fs::path& folder, int count, size_t size) {
    fs::create_directories(folder);
    std::string block(size, '\0');
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary) << block;
}

double RunCp(const fs::path& source, const fs::path& target) {
    std::vector<std::string> args{"cp", "-f"};
    for (const auto& entry : fs::directory_iterator(source))
        args.push_back(entry.path().string());
    args.push_back(target.string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void CopyAgainstCp(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    size_t size = static_cast<size_t>(state.range(1));
    EnsureInstallerResources();
    testing_support::TempMachine machine;
    fs::path source = machine.C("Bench/disk1");
    fs::path cpTarget = machine.C("Bench/cp");
    MakeFiles(source, count, size);
    fs::create_directories(cpTarget);
    SetCurrentDirectoryW(u"C:\\Bench\\disk1");
    CreateInstallFolder();
    HWND progress = CreateProgressWindow(nullptr);
    double ours = 0;
    double cp = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        CopyInstallFiles(progress);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 1.0;
        double cpSeconds = RunCp(source, cpTarget);
        state.SetIterationTime(seconds);
        ours += seconds;
        cp += cpSeconds;
    }
    if (progress)
        DestroyWindow(progress);
    double bytes = static_cast<double>(count) * static_cast<double>(size) *
                   static_cast<double>(state.iterations());
    state.counters["ours_MiBps"] = bytes / ours / (1 << 20);
    state.counters["cp_MiBps"] = bytes / cp / (1 << 20);
    state.counters["ours_vs_cp"] = cp / ours;  // 1.0 = as fast as cp
    SetCurrentDirectoryW(u"C:\\");
}

BENCHMARK(CopyAgainstCp)
    ->Args({200, 64 << 10})
    ->Args({2, 100 << 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
