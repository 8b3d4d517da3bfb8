// A key lookup over a 1 MiB text, as the loaded files are scanned, against a
// plain std::string search doing the same scan in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "src3/ini.h"

namespace {

// Many sections of key lines; the looked-up key is the last line.
std::string MakeText() {
    std::string text;
    for (int section = 0; text.size() < (1u << 20) - 4096; ++section) {
        text += "[Section" + std::to_string(section) + "]\r\n";
        for (int key = 0; key < 40; ++key)
            text += "Key" + std::to_string(key) + "=value of key " + std::to_string(key) + "\r\n";
    }
    text += "[String]\r\n";
    for (int key = 0; key < 40; ++key)
        text += "Other" + std::to_string(key) + "=x\r\n";
    text += "Cancel=Abbrechen\r\n";
    return text;
}

const std::string& Text() {
    static const std::string text = MakeText();
    return text;
}

void BM_SIni_GetStringLastKey(benchmark::State& state) {
    SIni ini;
    const std::string& text = Text();
    ini.Resize(static_cast<int32_t>(text.size()) + 2);
    std::memcpy(ini.data, text.data(), text.size());
    ini.data[text.size()] = ini.data[text.size() + 1] = 0;
    SStrA value;
    for (auto _ : state) {
        bool found = ini.GetString(value, "String", "Cancel", nullptr);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SIni_GetStringLastKey);

void BM_StdString_FindLastKey(benchmark::State& state) {
    const std::string& text = Text();
    std::string value;
    for (auto _ : state) {
        size_t section = text.find("\n[String]");
        size_t key = text.find("\nCancel=", section);
        size_t start = key + 8;
        value.assign(text, start, text.find_first_of("\r\n", start) - start);
        benchmark::DoNotOptimize(value.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StdString_FindLastKey);

}  // namespace
