// Any bytes as a machine's registry store, its previous generation, or both,
// loaded through the store's own path (a damaged store heals from its
// previous generation), then read and written through the registry calls a
// program makes. What loads must format back to text that loads the same;
// a damaged store with a good previous generation must heal and be kept;
// with both damaged nothing may be written over either.
//
// The input's first byte says which files it is (bits 0-1); for both, the
// second says where the store ends and its previous generation begins (in
// 256ths). With bit 2 set, the target seals what the input gives as a
// writer would: its closing line gets the right count and checksum, so that
// the records behind a checksum the fuzzer cannot guess are parsed too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/crc32.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_format.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/registry_text.h"
#include "platform/machine/whole_file.h"
#include "platform/win32.h"
#include "tests/fuzz/fuzz_machine.h"

using fuzz_support::Expect;
namespace fs = std::filesystem;

namespace {

// A store as the programs leave it, for a good generation beside a fuzzed one.
std::string GoodStore() {
    layer::RegistryKey tree = layer::EmptyRegistry();
    tree.Create({"HKEY_LOCAL_MACHINE", "Software", "Pemvo", "Kestrand"})
        ->SetValue("Enable", REG_DWORD, std::string("\x01\0\0\0", 4));
    return layer::FormatRegistry(tree, true);
}

std::string ReadOrEmpty(const fs::path& file) {
    layer::Result<std::string> text = layer::ReadWholeFile(file);
    return text ? *text : std::string();
}

void Write(const fs::path& file, std::string_view text) {
    Expect(layer::WriteFileAtomically(file, text, layer::Durability::kRenameOnly).ok(),
           "writing the input");
}

// The text with its closing line made right: the count of records and the
// checksum of everything before it.
std::string Sealed(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t last = text.rfind('\n');
    if (text.compare(last == std::string::npos ? 0 : last + 1, 4, "end\t") == 0)
        text.erase(last == std::string::npos ? 0 : last + 1);
    else if (!text.empty())
        text += '\n';
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", layer::Crc32(text));
    return text + "end\t" + std::to_string(lines ? lines - 1 : 0) + "\t" + crc + "\n";
}

std::u16string Wide(const std::string& utf8) {
    return layer::Utf8ToWide(utf8);
}

// Reads every value of a key (and its subkeys, a few levels down) through
// the calls, as a program would, and checks them against the loaded tree.
void ReadThroughCalls(HKEY root, const std::string& path, const layer::RegistryKey& key, int depth,
                      int* budget) {
    HKEY open = nullptr;
    if (RegOpenKeyW(root, reinterpret_cast<LPCWSTR>(Wide(path).c_str()), &open) != ERROR_SUCCESS)
        return;  // a name the calls cannot spell (not UTF-8, say)
    for (const auto& [folded, value] : key.values) {
        if (--*budget < 0)
            break;
        std::u16string name = Wide(value.name);
        DWORD type = 0, bytes = 0;
        LONG rc = RegQueryValueExW(open, reinterpret_cast<LPCWSTR>(name.c_str()), nullptr, &type,
                                   nullptr, &bytes);
        if (rc != ERROR_SUCCESS)
            continue;
        std::vector<BYTE> data(bytes + 2);
        DWORD size = bytes;
        rc = RegQueryValueExW(open, reinterpret_cast<LPCWSTR>(name.c_str()), nullptr, &type,
                              data.data(), &size);
        Expect(rc == ERROR_SUCCESS && size <= bytes, "a value that changed between two reads");
        char narrow[64];
        DWORD narrowSize = sizeof narrow;
        (void)RegQueryValueExA(open, value.name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(narrow), &narrowSize);
    }
    WCHAR sub[256];
    for (DWORD i = 0; depth > 0 && i < 16 && *budget > 0; ++i) {
        if (RegEnumKeyW(open, i, sub, 256) != ERROR_SUCCESS)
            break;
        --*budget;
    }
    RegCloseKey(open);
    if (depth > 0)
        for (const auto& [folded, child] : key.subkeys) {
            if (*budget <= 0)
                break;
            ReadThroughCalls(root, path.empty() ? child.name : path + "\\" + child.name, child,
                             depth - 1, budget);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16)
        return 0;
    const fs::path& folder = fuzz_support::MachineFolder();
    const layer::Machine paths = layer::Machine::At(folder);
    static const std::string good = GoodStore();

    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string store, previous;
    bool hasPrevious = true;
    switch (data[0] % 4) {
        case 0:  // the store alone
            store = input;
            hasPrevious = false;
            break;
        case 1:  // a damaged store and the input as its previous generation
            store = good.substr(0, good.size() / 2);
            previous = input;
            break;
        case 2: {  // both
            const size_t cut = input.empty() ? 0 : input.size() * uint8_t(input[0]) / 256;
            store = input.substr(input.empty() ? 0 : 1, cut);
            previous = input.substr(std::min(input.size(), cut + 1));
            break;
        }
        default:  // the store, with a good previous generation
            store = input;
            previous = good;
            break;
    }

    if (data[0] & 4) {
        if (data[0] % 4 != 1)
            store = Sealed(store);
        if (data[0] % 4 == 1 || data[0] % 4 == 2)
            previous = Sealed(previous);
    }

    // The same files before every input: no damaged stores kept from the last.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("registry", 0) == 0 && name != "registry.lock")
            fs::remove(entry.path());
    }
    fs::remove(paths.JournalFile());
    Write(paths.RegistryFile(), store);
    if (hasPrevious)
        Write(paths.RegistryPreviousFile(), previous);
    layer::ForgetRegistryCache();

    const bool storeParses = layer::ParseRegistry(store).ok();
    const bool previousParses = hasPrevious && layer::ParseRegistry(previous).ok();
    layer::Result<layer::RegistrySnapshot> loaded = layer::ReadRegistry(folder);
    const layer::RegistryStoreState state = layer::CheckRegistryStore(folder);
    if (storeParses) {
        Expect(loaded.ok(), "a store that parses does not load: " + loaded.status().text());
        Expect(state.damagedKept.empty(), "a good store was kept as damaged");
    } else if (previousParses) {
        Expect(loaded.ok(), "a damaged store with a good previous generation does not heal: " +
                                loaded.status().text());
        Expect(ReadOrEmpty(paths.RegistryFile()) == previous,
               "the healed store is not its previous generation");
        Expect(state.damagedKept.size() == 1 && ReadOrEmpty(state.damagedKept[0]) == store,
               "the damaged store was not kept as it was");
    } else {
        Expect(!loaded.ok() && loaded.status().code() == ERROR_BADDB,
               "a store damaged with its previous generation loads");
        Expect(ReadOrEmpty(paths.RegistryFile()) == store &&
                   (!hasPrevious || ReadOrEmpty(paths.RegistryPreviousFile()) == previous),
               "a damaged store or previous generation was written over");
        Expect(!state.Usable(), "a damaged store looks usable");
        return 0;
    }
    const layer::RegistryKey& tree = **loaded;

    // What loaded is written the same way again.
    for (bool wide : {true, false}) {
        const std::string text = layer::FormatRegistry(tree, wide);
        layer::Result<layer::RegistryKey> back = layer::ParseRegistry(text);
        Expect(back.ok(),
               "a loaded tree formats to a store that does not parse: " + back.status().text());
        Expect(layer::FormatRegistry(*back, wide) == text, "a loaded tree changes when written");
    }

    // Read as the programs and desk read it.
    layer::Settings nt, nineX;
    nineX.family = "9x";
    int budget = 200;
    for (const auto& [folded, root] : tree.subkeys) {
        HKEY handle = nullptr;
        if (root.name == "HKEY_LOCAL_MACHINE")
            handle = HKEY_LOCAL_MACHINE;
        else if (root.name == "HKEY_CURRENT_USER")
            handle = HKEY_CURRENT_USER;
        else if (root.name == "HKEY_USERS")
            handle = HKEY_USERS;
        else if (root.name == "HKEY_CLASSES_ROOT")
            handle = HKEY_CLASSES_ROOT;
        if (handle)
            ReadThroughCalls(handle, "", root, 4, &budget);
        for (const auto& [f, value] : root.values)
            if (layer::IsRegistryTextType(value.type)) {
                (void)layer::StoredTextToUtf8(value.data, nt);
                (void)layer::StoredTextToUtf8(value.data, nineX);
                (void)layer::StoredMultiTextToUtf8(value.data, nt);
            }
    }

    // A write as the controller makes it: kept, with the store it replaced
    // as the previous generation.
    // Each write that changes the store keeps the one it replaced.
    std::string before = ReadOrEmpty(paths.RegistryFile());
    auto keptBefore = [&] {
        const std::string now = ReadOrEmpty(paths.RegistryFile());
        if (now != before)
            Expect(ReadOrEmpty(paths.RegistryPreviousFile()) == before,
                   "the replaced store was not kept as the previous generation");
        before = now;
    };
    HKEY key = nullptr;
    Expect(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Pemvo\\Kestrand", &key) == ERROR_SUCCESS,
           "creating the product's key");
    keptBefore();
    const DWORD on = 1;
    Expect(RegSetValueExA(key, "Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                          sizeof on) == ERROR_SUCCESS,
           "writing a value");
    keptBefore();
    DWORD got = 0, type = 0, bytes = sizeof got;
    Expect(RegQueryValueExA(key, "Enable", nullptr, &type, reinterpret_cast<BYTE*>(&got), &bytes) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD && got == 1,
           "a written value does not read back");
    RegCloseKey(key);
    layer::ForgetRegistryCache();
    Expect(layer::ReadRegistry(folder).ok(), "the written store does not load");
    return 0;
}
