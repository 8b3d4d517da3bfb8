// desk reg get|set|del|list: the machine's registry from outside, through the
// layer's store (the same file, lock and conversions the programs use).
#include <cstdio>

#include "desk/commands.h"
#include "platform/calls/advapi/win_registry.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/registry_text.h"

namespace desk {

namespace {

namespace fs = std::filesystem;
using Path = std::vector<std::string>;

const char kRegUsage[] =
    "  desk reg get KEY [VALUE]\n"
    "  desk reg set KEY VALUE TEXT\n"
    "  desk reg del KEY [VALUE]\n"
    "  desk reg list KEY\n";

// The machine folder together with its loaded settings, which the text conversions below need.
struct Target {
    fs::path folder;
    layer::Settings settings;
};

// The machine of this environment; desk never creates one here.
bool LoadTarget(Target* target, int* failure) {
    target->folder = layer::DefaultMachineFolder();
    layer::Result<layer::Settings> settings = layer::LoadMachineSettings(target->folder);
    if (!settings) {
        *failure = Fail(kMissing, "no machine: " + settings.status().text());
        return false;
    }
    target->settings = std::move(*settings);
    return true;
}

// KEY as the platform writes it: a root (HKLM or HKEY_LOCAL_MACHINE, ...)
// then names separated by backslashes.
bool ParseKey(const std::string& text, Path* path) {
    // HKEY_LOCAL_MACHINE\Software\X splits into three names and the first is replaced by
    // RegistryRootName's form, so either spelling of a root finds the same key; an empty or
    // unsplittable text, or an unknown root, is rejected.
    auto parts = layer::SplitRegistryPath(text);
    if (!parts || parts->empty())
        return false;
    auto root = layer::RegistryRootName(parts->front());
    if (!root)
        return false;
    parts->front() = *root;
    *path = std::move(*parts);
    return true;
}

// Two lowercase digits per byte, high half first: bytes 0x0A 0xFF give "0aff", and no bytes give
// an empty string.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// A REG_DWORD whose data is not exactly four bytes is shown as hex instead.
bool IsDword(const layer::RegistryValue& v) {
    return v.type == REG_DWORD && v.data.size() == 4;
}

// Reads the four bytes low byte first: 2C 01 00 00 gives 0x0000012C, printed as 300.
std::string DwordText(const std::string& data) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
    return std::to_string(n);
}

// One field of a listing: text escaped as the journal does, a REG_MULTI_SZ's
// strings separated by \0, a DWORD as a number, anything else as hex.
std::string ListData(const layer::RegistryValue& v, const layer::Settings& settings) {
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ)
        return layer::EscapeField(layer::StoredTextToUtf8(v.data, settings));
    // The strings a and b list as a\0b, the separator being the two characters backslash and zero.
    if (v.type == REG_MULTI_SZ) {
        std::string out;
        for (const std::string& s : layer::StoredMultiTextToUtf8(v.data, settings))
            out += (out.empty() ? "" : "\\0") + layer::EscapeField(s);
        return out;
    }
    if (IsDword(v))
        return DwordText(v.data);
    return Hex(v.data);
}

// An empty name is the key's default value.
std::string ValueLabel(const std::string& name) {
    return name.empty() ? "default value" : "value '" + name + "'";
}

// The machine's registry and the existing key KEY of it, for reading; a
// failure is said and its exit code returned.
struct KeyToRead {
    Target t;
    layer::RegistrySnapshot tree;
    const layer::RegistryKey* key = nullptr;
};

int FindKeyToRead(const std::string& text, KeyToRead* found) {
    Path path;
    if (!ParseKey(text, &path))
        return Fail(kUsage, "not a registry key: '" + text + "'");
    int failure;
    if (!LoadTarget(&found->t, &failure))
        return failure;
    layer::Result<layer::RegistrySnapshot> tree = layer::ReadRegistry(found->t.folder);
    if (!tree)
        return Fail(kMissing, tree.status().text());
    // The snapshot is moved into found before Find, so key points into the snapshot found keeps.
    found->tree = std::move(*tree);
    found->key = found->tree->Find(path);
    if (!found->key)
        return Fail(kMissing, "no key " + text);
    return kOk;
}

int Get(const Args& args) {
    if (args.empty() || args.size() > 2)
        return Usage("reg");
    KeyToRead found;
    if (int failure = FindKeyToRead(args[0], &found); failure != kOk)
        return failure;
    const Target& t = found.t;
    const layer::RegistryKey* key = found.key;
    // Without VALUE the empty name is looked up, i.e. the default value.
    std::string name = args.size() > 1 ? args[1] : "";
    const layer::RegistryValue* v = key->FindValue(name);
    if (!v)
        return Fail(kMissing, "no " + ValueLabel(name) + " in " + args[0]);
    // Tested before the general text check, so each string of a REG_MULTI_SZ prints on its own
    // line.
    if (v->type == REG_MULTI_SZ) {
        for (const std::string& s : layer::StoredMultiTextToUtf8(v->data, t.settings))
            std::printf("%s\n", s.c_str());
    } else if (layer::IsRegistryTextType(v->type)) {
        std::printf("%s\n", layer::StoredTextToUtf8(v->data, t.settings).c_str());
    } else if (IsDword(*v)) {
        std::printf("%s\n", DwordText(v->data).c_str());
    } else {
        std::printf("%s\n", Hex(v->data).c_str());
    }
    return kOk;
}

int Set(const Args& args) {
    if (args.size() != 3)
        return Usage("reg");
    Path path;
    if (!ParseKey(args[0], &path))
        return Fail(kUsage, "not a registry key: '" + args[0] + "'");
    Target t;
    int failure;
    if (!LoadTarget(&t, &failure))
        return failure;
    // TEXT is converted to the machine's stored text form before the update and always stored as
    // REG_SZ.
    std::string data = layer::Utf8ToStoredText(args[2], t.settings);
    auto s = layer::UpdateRegistry(t.folder, !t.settings.Is9x(),
                                   [&](layer::RegistryKey& tree, bool* changed) {
                                       // Create makes any keys missing along the path.
                                       tree.Create(path)->SetValue(args[1], REG_SZ, data);
                                       *changed = true;
                                       return layer::Status::Ok();
                                   });
    if (!s.ok())
        return Fail(kMissing, s.text());
    return kOk;
}

int Del(const Args& args) {
    if (args.empty() || args.size() > 2)
        return Usage("reg");
    Path path;
    if (!ParseKey(args[0], &path))
        return Fail(kUsage, "not a registry key: '" + args[0] + "'");
    // Deleting a whole root is refused, though a value of a root key may still be deleted.
    if (args.size() == 1 && path.size() == 1)
        return Fail(kUsage, "a root key cannot be deleted");
    Target t;
    int failure;
    if (!LoadTarget(&t, &failure))
        return failure;
    auto s = layer::UpdateRegistry(
        t.folder, !t.settings.Is9x(),
        [&](layer::RegistryKey& tree, bool* changed) -> layer::Status {
            layer::RegistryKey* key = tree.Find(path);
            // A missing key or value fails the update with ERROR_FILE_NOT_FOUND; its text becomes
            // the kMissing message below.
            if (!key)
                return layer::Status::Failure(ERROR_FILE_NOT_FOUND, "no key " + args[0]);
            if (args.size() == 2) {
                // Values are keyed by folded name, so the VALUE given is folded the same way
                // before erasing.
                if (key->values.erase(layer::FoldRegistryName(args[1])) == 0)
                    return layer::Status::Failure(ERROR_FILE_NOT_FOUND,
                                                  "no " + ValueLabel(args[1]) + " in " + args[0]);
            } else {
                tree.Remove(path);  // with everything below it
            }
            *changed = true;
            return layer::Status::Ok();
        });
    if (!s.ok())
        return Fail(kMissing, s.text());
    return kOk;
}

int List(const Args& args) {
    if (args.size() != 1)
        return Usage("reg");
    KeyToRead found;
    if (int failure = FindKeyToRead(args[0], &found); failure != kOk)
        return failure;
    const Target& t = found.t;
    const layer::RegistryKey* key = found.key;
    // Subkeys come first, then values, each as one tab-separated row; all rows are written with
    // one call.
    std::string out = "# kind\tname\ttype\tdata\n";
    for (const auto& [folded, sub] : key->subkeys)
        out += "key\t" + layer::EscapeField(sub.name) + "\n";
    for (const auto& [folded, v] : key->values)
        out += "value\t" + layer::EscapeField(v.name) + "\t" + layer::RegistryTypeName(v.type) +
               "\t" + ListData(v, t.settings) + "\n";
    std::fputs(out.c_str(), stdout);
    return kOk;
}

// Each subcommand checks its own argument count.
int Reg(const Args& args) {
    if (args.empty())
        return Usage("reg");
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "get")
        return Get(rest);
    if (args[0] == "set")
        return Set(rest);
    if (args[0] == "del")
        return Del(rest);
    if (args[0] == "list")
        return List(rest);
    return Usage("reg");
}

Registration regCommand({"reg", kRegUsage, Reg});

}  // namespace

}  // namespace desk
