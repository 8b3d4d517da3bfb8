// The receive path: latency from a burst written into the port's far end to
// the key in the journal, the reader's processor time with no input and with
// a receiver that flaps, and the decoder's throughput with debug view off and
// on.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "controller/controller_state.h"
#include "controller/serial_link.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/pty_remote.h"
#include "platform/machine/serial_device.h"
#include "tests/support/temp_machine.h"

namespace {

using bench_support::FileSize;
using bench_support::NowMicros;
using testing_support::TempMachine;

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A machine whose COM1 is a pseudo-terminal, the port open and the reader on.
class OpenReceivePath {
  public:
    OpenReceivePath() {
        bench_support::PutRemoteOnCom1(machine_.Folder());
        ok_ = OpenSerialPort() && StartSerialReader() &&
              remote_.Connect(machine_.Folder(), "COM1") == layer::SerialRemote::Status::kOk;
        // Past the reader's start-up purge.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~OpenReceivePath() {
        StopSerialReader();
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
    bool ok() const { return ok_; }
    layer::SerialRemote& remote() { return remote_; }
    std::filesystem::path Journal() const { return machine_.Paths().JournalFile(); }

  private:
    TempMachine machine_;
    layer::SerialRemote remote_;
    bool ok_ = false;
};

void BM_KeyLatencyAfterLastByte(benchmark::State& state) {
    OpenReceivePath path;
    if (!path.ok()) {
        state.SkipWithError("the receive path did not open");
        return;
    }
    const int bursts = static_cast<int>(state.range(0));
    std::vector<double> latencies;
    int lost = 0;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < bursts; ++i) {
            off_t before = FileSize(path.Journal());
            // The three bytes at the line's own pace, 260 us apart.
            const char burst[] = {0x33, 0x00, 0x00};
            auto due = std::chrono::steady_clock::now();
            for (char byte : burst) {
                std::this_thread::sleep_until(due);
                path.remote().Send(std::string_view(&byte, 1));
                due += std::chrono::microseconds(260);
            }
            uint64_t lastByte = NowMicros();
            // A burst that meets the reader's start-up purge yields nothing.
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (FileSize(path.Journal()) == before && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (FileSize(path.Journal()) == before) {
                ++lost;
                continue;
            }
            // The key-down line carries the time it was injected.
            auto entries = layer::ReadJournal(path.Journal());
            uint64_t keyAt = 0;
            for (const auto& entry : entries)
                if (entry.kind == "key")
                    keyAt = entry.monotonicUs;
            latencies.push_back(keyAt > lastByte ? static_cast<double>(keyAt - lastByte) : 0.0);
            // Let the key-up and the purge pass before the next burst.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (!bench_support::ReportLatencies(state, latencies, lost))
        return;
    // 3 bytes of 10 bits at 38400 baud take this long on the line.
    state.counters["line_us"] = 3 * 10 * 1e6 / 38400;
}
BENCHMARK(BM_KeyLatencyAfterLastByte)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReaderProcessorTimeWithoutInput(benchmark::State& state) {
    OpenReceivePath path;
    if (!path.ok()) {
        state.SkipWithError("the receive path did not open");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        cpu = CpuSeconds() - before;
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["wall_s"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReaderProcessorTimeWithoutInput)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// Voluntary context switches of every thread of this process: its wake-ups.
long WakeUps() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + 24);
    }
    return total;
}

// A receiver that flaps: pulled out and plugged in `flaps` times as fast as
// desk's requests go, then left in for two seconds. The process's processor
// time and wake-ups over the whole (beside the idle reader above) and the
// `serial` lines the journal got.
void BM_FlappingReceiver(benchmark::State& state) {
    OpenReceivePath path;
    if (!path.ok()) {
        state.SkipWithError("the receive path did not open");
        return;
    }
    double cpu = 0;
    long wakeUps = 0;
    for (auto _ : state) {
        double before = CpuSeconds();
        long wokenBefore = WakeUps();
        for (int i = 0; i < state.range(0); ++i) {
            path.remote().Unplug();
            path.remote().Plug();
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu = CpuSeconds() - before;
        wakeUps = WakeUps() - wokenBefore;
    }
    int lines = 0;
    for (const auto& e : layer::ReadJournal(path.Journal()))
        lines += e.kind == "serial";
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["wake_ups"] = static_cast<double>(wakeUps);
    state.counters["serial_lines"] = lines;
}
BENCHMARK(BM_FlappingReceiver)->ArgName("flaps")->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DecodeFrame(benchmark::State& state) {
    TempMachine machine;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "Decode Bench";
    RegisterClassA(&windowClass);
    mainWindow = CreateWindowExA(0, "Decode Bench", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
    debugView = static_cast<BYTE>(state.range(0));
    // A frame that yields no key: the decoding and the title alone.
    const Frame frame{{0xFF, 0x00, 0x00}};
    for (auto _ : state)
        DecodeFrame(frame);
    state.SetItemsProcessed(state.iterations());
    DestroyWindow(mainWindow);
    mainWindow = nullptr;
    debugView = 0;
}
BENCHMARK(BM_DecodeFrame)->ArgName("debug")->Arg(0)->Arg(1);

void BM_DecodeFrameWithKey(benchmark::State& state) {
    TempMachine machine;
    const Frame frame{{0x33, 0x00, 0x00}};
    for (auto _ : state)
        DecodeFrame(frame);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrameWithKey);

}  // namespace
