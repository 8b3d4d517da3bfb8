// What the benchmarks that drive the remote share: the clock the journal
// stamps keys with, the journal's growth, the remote's port on a simulated
// machine, and how key latencies are reported.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/machine/serial_attach.h"
#include "platform/machine/serial_device.h"
#include "platform/win32.h"

namespace bench_support {

// Monotonic microseconds, the journal's own time base.
inline uint64_t NowMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// A file's size, 0 while it does not exist: the journal has grown when this
// changes, without parsing it.
inline off_t FileSize(const std::filesystem::path& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? info.st_size : 0;
}

// COM1 of the machine (the current one) a pseudo-terminal with the remote
// behind it, and the registry value under which the controller finds the port.
inline void PutRemoteOnCom1(const std::filesystem::path& machineFolder) {
    if (layer::Status attached = layer::AttachSerialDevice(machineFolder, "COM1", "pty"); !attached)
        std::fprintf(stderr, "cannot attach COM1: %s\n", attached.text().c_str());
}

// The median, 99th percentile and worst of `latencies` (microseconds) and the
// bursts that yielded no key, as counters; an error when no key came at all.
inline bool ReportLatencies(benchmark::State& state, std::vector<double>& latencies, int lost) {
    if (latencies.empty()) {
        state.SkipWithError("no key came");
        return false;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
    state.counters["lost"] = lost;
    return true;
}

}  // namespace bench_support
