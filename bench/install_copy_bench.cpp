// The installer's copy against cp on the same files, in the same run, on the
// temporary folder's file system (TMPDIR; /dev/shm for tmpfs): many small
// files, and a few large ones. The two alternate round by round (which goes
// first swaps each round, so a drift of the machine's speed hits both), each
// round on a fresh, empty target folder, at least 10 rounds each
// (KESTRAND_COPY_ROUNDS for more). The progress window paints after each
// file as during a real install. Reported per case: the median, the minimum
// and maximum of each, and cp's median over ours, so that 1.0 or more means
// our copy is as fast as cp.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/install_sequence.h"
#include "installer/installer_resources.h"
#include "installer/progress_window.h"
#include "platform/machine/drive_paths.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int Rounds() {
    const char* text = std::getenv("KESTRAND_COPY_ROUNDS");
    int rounds = text ? std::atoi(text) : 0;
    return std::max(rounds, 11);
}

void MakeFiles(const fs::path& folder, int count, size_t size) {
    fs::create_directories(folder);
    std::string block(size, '\0');
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary) << block;
}

void Renew(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// One `cp -f SOURCE... TARGET` as a whole command, start to exit, in seconds;
// negative when it could not run or failed.
double TimeCp(const std::vector<std::string>& sources, const fs::path& target) {
    std::vector<std::string> args{"cp", "-f"};
    args.insert(args.end(), sources.begin(), sources.end());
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
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Spread {
    double median, min, max;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void CopyAgainstCp(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const int rounds = Rounds();
    EnsureInstallerResources();
    testing_support::TempMachine machine;
    const fs::path source = machine.C("Bench/disk1");
    const fs::path cpTarget = machine.C("Bench/cp");
    MakeFiles(source, count, size);
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(source))
        sources.push_back(entry.path().string());
    SetCurrentDirectoryW(u"C:\\Bench\\disk1");
    const auto installFolder = layer::ToHostPath(InstallFolder().Text());
    if (!installFolder) {
        state.SkipWithError("the install folder has no host path");
        return;
    }
    HWND progress = CreateProgressWindow(nullptr);

    std::vector<double> ours, cp;
    bool failed = false;
    for (auto _ : state) {
        for (int round = 0; round < rounds && !failed; ++round) {
            auto runOurs = [&] {
                Renew(*installFolder);
                auto start = Clock::now();
                CopyInstallFiles(progress);
                ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                failed |= std::distance(fs::directory_iterator(*installFolder),
                                        fs::directory_iterator()) != count;
            };
            auto runCp = [&] {
                Renew(cpTarget);
                double seconds = TimeCp(sources, cpTarget);
                failed |= seconds < 0;
                cp.push_back(seconds);
            };
            if (round % 2 == 0) {
                runOurs();
                runCp();
            } else {
                runCp();
                runOurs();
            }
        }
    }
    if (progress)
        DestroyWindow(progress);
    SetCurrentDirectoryW(u"C:\\");
    if (failed) {
        state.SkipWithError("a copy failed or left files out");
        return;
    }
    Spread o = SpreadOf(ours), c = SpreadOf(cp);
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["ours_med_ms"] = o.median * 1e3;
    state.counters["ours_min_ms"] = o.min * 1e3;
    state.counters["ours_max_ms"] = o.max * 1e3;
    state.counters["cp_med_ms"] = c.median * 1e3;
    state.counters["cp_min_ms"] = c.min * 1e3;
    state.counters["cp_max_ms"] = c.max * 1e3;
    state.counters["cp_over_ours"] = c.median / o.median;  // 1.0 or more: as fast as cp
    std::printf(
        "%d x %zu bytes, %d rounds each: ours median %.2f ms (%.2f..%.2f), "
        "cp median %.2f ms (%.2f..%.2f), cp/ours %.2f\n",
        count, size, rounds, o.median * 1e3, o.min * 1e3, o.max * 1e3, c.median * 1e3, c.min * 1e3,
        c.max * 1e3, c.median / o.median);
}

BENCHMARK(CopyAgainstCp)
    ->Args({200, 64 << 10})
    ->Args({2, 100 << 20})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
