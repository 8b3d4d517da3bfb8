// Registry calls on a store of 1000 keys: reads (open, query, close) and
// durable writes (open, set, close) per second, each beside a baseline that
// shows what bounds it: parsing the whole store (what every read would cost
// without the cache) and writing the store's text durably (the flush floor of
// every write).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/calls/advapi/win_registry.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"

namespace {

namespace fs = std::filesystem;

// Machine() builds a single BenchMachine on first use and shares it with every benchmark in the
// file. The machine is a temporary folder seeded through UpdateRegistry and named in
// KESTRAND_MACHINE, so the Reg*W calls resolve HKEY_LOCAL_MACHINE against it. The read and write
// benchmarks cycle through the 1000 precomputed key paths. The two baselines read the store's file
// text once outside the timed loop, then time only parsing it or writing it durably.
constexpr int kKeys = 1000;

// Each char becomes one char16_t by plain value conversion, which gives the right code unit only
// for ASCII input such as the key paths built here.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Produces little-endian UTF-16 bytes, low byte first; u"v" gives 'v', 0. Two zero bytes are then
// appended so the REG_SZ data carries its terminator.
std::string WideBytes(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    out.append(2, '\0');
    return out;
}

// A temporary NT machine whose HKLM\Software\Bench holds K0000..K0999, each
// with a text value "v" and a DWORD "n".
class BenchMachine {
  public:
    // mkdtemp rewrites the XXXXXX in place, so the folder name is read back from pattern.
    // KESTRAND_MACHINE is set before ForgetCurrentMachine, and the destructor does the same two
    // steps in the same order before removing the folder.
    BenchMachine() {
        std::string pattern = (fs::temp_directory_path() / "kestrand-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            Die("mkdtemp failed");
        folder_ = pattern;
        if (layer::Status st = layer::CreateMachineFolder(folder_, layer::Settings()); !st)
            Die(st.text());
        setenv("KESTRAND_MACHINE", folder_.c_str(), 1);
        layer::ForgetCurrentMachine();
        // The lambda sets *changed to true, so the update is reported as a change to the tree.
        auto s = layer::UpdateRegistry(folder_, true, [](layer::RegistryKey& tree, bool* changed) {
            for (int i = 0; i < kKeys; ++i) {
                layer::RegistryKey* k =
                    tree.Create({"HKEY_LOCAL_MACHINE", "Software", "Bench", KeyName(i)});
                k->SetValue("v", REG_SZ, WideBytes(Wide("value of key " + std::to_string(i))));
                const DWORD n = static_cast<DWORD>(i);
                // The DWORD is stored as its four raw bytes in host byte order.
                k->SetValue("n", REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4));
            }
            *changed = true;
            return layer::Status::Ok();
        });
        if (!s.ok())
            Die(s.text());
        for (int i = 0; i < kKeys; ++i)
            paths_.push_back(Wide("Software\\Bench\\" + KeyName(i)));
    }
    ~BenchMachine() {
        unsetenv("KESTRAND_MACHINE");
        layer::ForgetCurrentMachine();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    const fs::path& folder() const { return folder_; }
    // The index wraps modulo kKeys, so a caller may keep counting past the end: path(1003) is
    // Software\Bench\K0003.
    const char16_t* path(int i) const { return paths_[static_cast<size_t>(i % kKeys)].c_str(); }

  private:
    static std::string KeyName(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "K%04d", i);
        return name;
    }
    static void Die(const std::string& why) {
        std::fprintf(stderr, "registry_bench: %s\n", why.c_str());
        std::exit(1);
    }

    fs::path folder_;
    std::vector<std::u16string> paths_;
};

// A function-local static, so it is built on first call, shared by all four benchmarks, and
// destroyed at exit, which removes the folder.
BenchMachine& Machine() {
    static BenchMachine machine;
    return machine;
}

void BM_Read_OpenQueryClose(benchmark::State& state) {
    BenchMachine& m = Machine();
    int i = 0;
    BYTE data[128];
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyW(HKEY_LOCAL_MACHINE, m.path(i++), &key) != ERROR_SUCCESS) {
            state.SkipWithError("RegOpenKeyW failed");
            break;
        }
        // size is in/out: it enters as the buffer's 128 bytes. The longest value, "value of key
        // 999" plus its terminator, is 17 units, or 34 bytes, so it fits.
        DWORD type = 0, size = sizeof data;
        if (RegQueryValueExW(key, u"v", nullptr, &type, data, &size) != ERROR_SUCCESS) {
            state.SkipWithError("RegQueryValueExW failed");
            break;
        }
        RegCloseKey(key);
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read_OpenQueryClose);

// What a read would cost if it parsed the store every time.
void BM_Baseline_ParseWholeStore(benchmark::State& state) {
    BenchMachine& m = Machine();
    layer::Result<std::string> read =
        layer::ReadWholeFile(layer::Machine::At(m.folder()).RegistryFile());
    if (!read) {
        state.SkipWithError("cannot read the store");
        return;
    }
    const std::string& text = *read;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer::ParseRegistry(text));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["store_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Baseline_ParseWholeStore);

void BM_Write_OpenSetClose(benchmark::State& state) {
    BenchMachine& m = Machine();
    int i = 0;
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyW(HKEY_LOCAL_MACHINE, m.path(i), &key) != ERROR_SUCCESS) {
            state.SkipWithError("RegOpenKeyW failed");
            break;
        }
        // The value written is the running iteration count, while the key path wraps, so each key
        // is rewritten with a different number on every pass.
        const DWORD n = static_cast<DWORD>(i++);
        if (RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n) !=
            ERROR_SUCCESS) {
            state.SkipWithError("RegSetValueExW failed");
            break;
        }
        RegCloseKey(key);
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is measured because time spent waiting on flushes would not appear as processor time.
BENCHMARK(BM_Write_OpenSetClose)->UseRealTime();

// The floor of a durable write: the store's text to a new file, flushed,
// renamed over a copy (no lock, no re-read, no formatting).
void BM_Baseline_WriteStoreTextDurably(benchmark::State& state) {
    BenchMachine& m = Machine();
    layer::Result<std::string> read =
        layer::ReadWholeFile(layer::Machine::At(m.folder()).RegistryFile());
    if (!read) {
        state.SkipWithError("cannot read the store");
        return;
    }
    const std::string& text = *read;
    // The copy sits inside the machine folder, so the destructor's remove_all deletes it too.
    const fs::path copy = m.folder() / "registry-copy";
    for (auto _ : state) {
        if (!layer::WriteFileAtomically(copy, text, layer::Durability::kFlushed)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_WriteStoreTextDurably)->UseRealTime();

}  // namespace
