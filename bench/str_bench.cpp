// Counted strings against the standard strings doing the same work, with the
// heap allocations of each iteration counted (allocs/iter).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "src3/str.h"

namespace {

// Incremented by the replaced global operator new at the end of this file; each benchmark reads it
// before its loop and again in CountAllocations.
std::atomic<long> allocations{0};

// The counter gets the allocations made since `before`, and kAvgIterations divides that by the
// iteration count, so 2000 allocations over 1000 iterations report 2.0. Any allocation made
// anywhere in the process between the two reads is counted as well.
void CountAllocations(benchmark::State& state, long before) {
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// Each char becomes one char16_t, so ASCII text keeps its code units. `n` is snprintf's count, and
// the formats used here stay far below the 128-byte buffer.
std::u16string Widen(const char* text, int n) {
    return std::u16string(text, text + n);
}

// ---- Format: the reader thread's title group and the installer's percent ----

void BM_SStrA_Format(benchmark::State& state) {
    // Declared outside the loop so every iteration formats into the same object, and the count
    // shows whether its storage is reused.
    SStrA s;
    int i = 0;
    long before = allocations.load();
    for (auto _ : state) {
        // The masks keep each argument in 0..255, so every %02X gives two digits and the result is
        // always 13 characters; i = 258 gives "[02][01][33]=".
        s.Format("[%02X][%02X][%02X]=", i & 0xff, (i >> 8) & 0xff, 0x33);
        benchmark::DoNotOptimize(s.Text());
        ++i;
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrA_Format);

void BM_StdString_Snprintf(benchmark::State& state) {
    std::string s;
    int i = 0;
    long before = allocations.load();
    for (auto _ : state) {
        // The stack buffer takes no heap memory, so any allocation counted here comes from
        // s.assign.
        char buffer[128];
        int n = std::snprintf(buffer, sizeof buffer, "[%02X][%02X][%02X]=", i & 0xff,
                              (i >> 8) & 0xff, 0x33);
        s.assign(buffer, static_cast<size_t>(n));
        benchmark::DoNotOptimize(s.data());
        ++i;
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_StdString_Snprintf);

void BM_SStrW_Format(benchmark::State& state) {
    SStrW s;
    int i = 0;
    long before = allocations.load();
    for (auto _ : state) {
        // `i % 100` keeps the number in 0..99, and %% gives a single percent sign; the next
        // benchmark builds the same text with narrow snprintf and widens it.
        s.Format(u"%s\\%s\\Device Parameters %d%%", u"Enum\\ACPI", u"PNP0501", i % 100);
        benchmark::DoNotOptimize(s.Text());
        ++i;
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrW_Format);

void BM_U16String_Snprintf(benchmark::State& state) {
    std::u16string s;
    int i = 0;
    long before = allocations.load();
    for (auto _ : state) {
        char buffer[128];
        int n = std::snprintf(buffer, sizeof buffer, "%s\\%s\\Device Parameters %d%%", "Enum\\ACPI",
                              "PNP0501", i % 100);
        // Widen builds a new string on every iteration, so its allocation is counted even when `s`
        // already has room.
        s = Widen(buffer, n);
        benchmark::DoNotOptimize(s.data());
        ++i;
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_U16String_Snprintf);

// A long result takes the second pass.
void BM_SStrW_FormatLong(benchmark::State& state) {
    // Two 150-unit pieces and the bar make a 301-unit result.
    std::u16string piece(150, u'p');
    SStrW s;
    long before = allocations.load();
    for (auto _ : state) {
        s.Format(u"%s|%s", piece.c_str(), piece.c_str());
        benchmark::DoNotOptimize(s.Text());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrW_FormatLong);

// ---- Append: building an install path ----

// As the programs do it: a local string built from a folder and dropped.
void BM_SStrW_AppendLocal(benchmark::State& state) {
    long before = allocations.load();
    for (auto _ : state) {
        // Built and destroyed inside each iteration, so every allocation and its free fall within
        // one iteration.
        SStrW s(u"C:\\Program Files");
        // The null pointer ends the list; the path grows from 16 to 38 units (16 + 1 + 8 + 1 +
        // 12).
        s.Append(u"\\", u"Kestrand", u"\\", u"kestrand.exe", nullptr);
        benchmark::DoNotOptimize(s.Text());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrW_AppendLocal);

void BM_U16String_AppendLocal(benchmark::State& state) {
    long before = allocations.load();
    for (auto _ : state) {
        std::u16string s(u"C:\\Program Files");
        s.append(u"\\").append(u"Kestrand").append(u"\\").append(u"kestrand.exe");
        benchmark::DoNotOptimize(s.data());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_U16String_AppendLocal);

// One object rewritten: the standard string keeps its grown buffer, while a
// record moves whenever the size class changes.

void BM_SStrW_Append(benchmark::State& state) {
    SStrW s;
    long before = allocations.load();
    for (auto _ : state) {
        // Shrinks the text back to 16 units, so each Append grows it to 38 again.
        s.Assign(u"C:\\Program Files");
        s.Append(u"\\", u"Kestrand", u"\\", u"kestrand.exe", nullptr);
        benchmark::DoNotOptimize(s.Text());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrW_Append);

void BM_U16String_Append(benchmark::State& state) {
    std::u16string s;
    long before = allocations.load();
    for (auto _ : state) {
        // std::basic_string assignment keeps existing capacity, so after the first iteration the
        // 38-unit result needs no new buffer.
        s = u"C:\\Program Files";
        s.append(u"\\").append(u"Kestrand").append(u"\\").append(u"kestrand.exe");
        benchmark::DoNotOptimize(s.data());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_U16String_Append);

void BM_SStrA_Append(benchmark::State& state) {
    SStrA s;
    long before = allocations.load();
    for (auto _ : state) {
        // 13 characters, and the three appends make 52.
        s.Assign("[00][00][00]=");
        s.Append("[00][00][00]=", "[00][00][00]=", "[33][00][00]=", nullptr);
        benchmark::DoNotOptimize(s.Text());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrA_Append);

void BM_StdString_Append(benchmark::State& state) {
    std::string s;
    long before = allocations.load();
    for (auto _ : state) {
        s = "[00][00][00]=";
        s.append("[00][00][00]=").append("[00][00][00]=").append("[33][00][00]=");
        benchmark::DoNotOptimize(s.data());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_StdString_Append);

// ---- Sharing: passing a string by value ----

void BM_SStrW_Copy(benchmark::State& state) {
    SStrW s(u"C:\\Program Files\\Kestrand\\kestrand.exe");
    long before = allocations.load();
    for (auto _ : state) {
        // Copied and destroyed each iteration; the count shows whether a copy shares the text or
        // allocates its own.
        SStrW copy(s);
        benchmark::DoNotOptimize(copy.Text());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_SStrW_Copy);

void BM_U16String_Copy(benchmark::State& state) {
    std::u16string s(u"C:\\Program Files\\Kestrand\\kestrand.exe");
    long before = allocations.load();
    for (auto _ : state) {
        std::u16string copy(s);
        benchmark::DoNotOptimize(copy.data());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_U16String_Copy);

}  // namespace

// The counting allocator pairs its own new and delete over malloc and free;
// the compiler cannot see that pairing once the calls are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    // Relaxed order is enough: only the total is read, and nothing else is ordered by it.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-size request asks malloc for one byte, so operator new still returns a distinct
    // non-null pointer.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // Failure throws, as the standard operator new does; the array forms are not replaced and by
    // default forward to this one.
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    // Memory from the operator new above came from malloc, so free releases it.
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    // The sized form ignores the size and frees exactly as the unsized one.
    std::free(p);
}
