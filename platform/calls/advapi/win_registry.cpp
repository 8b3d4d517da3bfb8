// Registry calls (RegOpenKey, RegCreateKey, RegQueryValueEx, RegSetValueEx,
// RegEnumKey, RegDeleteValue, RegDeleteKey, RegCloseKey) on the machine's
// registry store. Linux has no registry: the store is a text file in the
// machine folder (machine/registry_store.h); an opened key is an entry of the
// layer's handle table holding the key's path.
//
// Each call works on UTF-8 names; the wide and narrow entry points only
// convert names (narrow ones through the ANSI code page) and text data (see
// win_registry.h), so both kinds share one implementation.
#include "platform/calls/advapi/win_registry.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/calls/kernel/family_calls.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"

namespace {

using layer::RegistryKey;
using layer::RegistrySnapshot;
using Path = std::vector<std::string>;

class RegistryKeyObject : public layer::KernelObject {
  public:
    explicit RegistryKeyObject(Path path) : path_(std::move(path)) {}
    const Path& path() const { return path_; }

  private:
    const Path path_;  // the key stays addressed by its path, as given
};

// Where the store is and how its text is written. Taken before any store
// call, since the store's lock must not be held while the machine loads.
struct StoreSite {
    std::filesystem::path folder;
    bool nt;
};

StoreSite ThisMachine() {
    const layer::Machine& m = layer::CurrentMachine();
    return {m.Folder(), !m.settings().Is9x()};
}

bool IsPredefined(HKEY key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000003u;
}

LONG KeyPath(HKEY key, Path* path) {
    if (IsPredefined(key)) {
        *path = {layer::kRegistryRoots[reinterpret_cast<uintptr_t>(key) - 0x80000000u]};
        return ERROR_SUCCESS;
    }
    auto object = layer::LookupHandleAs<RegistryKeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object)
        return ERROR_INVALID_HANDLE;
    *path = object->path();
    return ERROR_SUCCESS;
}

Path Join(const Path& base, const Path& rest) {
    Path full = base;
    full.insert(full.end(), rest.begin(), rest.end());
    return full;
}

// The key of a handle in the tree; a key deleted under an open handle is
// ERROR_KEY_DELETED (the predefined roots always exist).
template <class Tree>
LONG HandleKey(Tree& tree, const Path& path, decltype(tree.Find(path))* key) {
    *key = tree.Find(path);
    return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG ReadTree(const StoreSite& m, RegistrySnapshot* tree) {
    layer::Result<RegistrySnapshot> read = layer::ReadRegistry(m.folder);
    if (!read)
        return static_cast<LONG>(read.status().code());
    *tree = std::move(*read);
    return ERROR_SUCCESS;
}

LONG Update(const StoreSite& m, const std::function<LONG(RegistryKey&, bool*)>& change) {
    return static_cast<LONG>(layer::UpdateRegistry(m.folder, m.nt, change).code());
}

// ---- the calls on UTF-8 names ----

LONG OpenKey(HKEY root, const std::string& subKey, PHKEY result, bool create) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Path base;
    if (LONG rc = KeyPath(root, &base); rc != ERROR_SUCCESS)
        return rc;
    auto parts = layer::SplitRegistryPath(subKey);
    if (!parts)
        return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
    if (parts->empty()) {
        *result = root;
        return ERROR_SUCCESS;
    }
    Path full = Join(base, *parts);
    StoreSite m = ThisMachine();
    if (create) {
        LONG rc = Update(m, [&](RegistryKey& tree, bool* changed) -> LONG {
            RegistryKey* key;
            if (LONG r = HandleKey(tree, base, &key); r != ERROR_SUCCESS)
                return r;
            key->Create(*parts, changed);
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    } else {
        RegistrySnapshot tree;
        if (LONG rc = ReadTree(m, &tree); rc != ERROR_SUCCESS)
            return rc;
        const RegistryKey* key = nullptr;
        if (LONG rc = HandleKey(*tree, base, &key); rc != ERROR_SUCCESS)
            return rc;
        if (!key->Find(*parts))
            return ERROR_FILE_NOT_FOUND;
    }
    *result = reinterpret_cast<HKEY>(
        layer::RegisterHandle(std::make_shared<RegistryKeyObject>(std::move(full))));
    return ERROR_SUCCESS;
}

// The key an open handle names, in a snapshot of the store, for reading.
LONG ReadKey(HKEY handle, RegistrySnapshot* tree, const RegistryKey** key) {
    Path path;
    if (LONG rc = KeyPath(handle, &path); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = ReadTree(ThisMachine(), tree); rc != ERROR_SUCCESS)
        return rc;
    return HandleKey(**tree, path, key);
}

LONG QueryValue(HKEY handle, const std::string& name, DWORD* type, std::string* data) {
    RegistrySnapshot tree;
    const RegistryKey* key = nullptr;
    if (LONG rc = ReadKey(handle, &tree, &key); rc != ERROR_SUCCESS)
        return rc;
    const layer::RegistryValue* value = key->FindValue(name);
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    *type = value->type;
    *data = value->data;
    return ERROR_SUCCESS;
}

LONG SetValue(HKEY handle, const std::string& name, DWORD type, std::string data) {
    Path path;
    if (LONG rc = KeyPath(handle, &path); rc != ERROR_SUCCESS)
        return rc;
    return Update(ThisMachine(), [&](RegistryKey& tree, bool* changed) -> LONG {
        RegistryKey* key;
        if (LONG r = HandleKey(tree, path, &key); r != ERROR_SUCCESS)
            return r;
        key->SetValue(name, type, std::move(data));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG EnumKey(HKEY handle, DWORD index, std::string* name) {
    RegistrySnapshot tree;
    const RegistryKey* key = nullptr;
    if (LONG rc = ReadKey(handle, &tree, &key); rc != ERROR_SUCCESS)
        return rc;
    if (index >= key->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = key->subkeys.begin();
    std::advance(it, index);
    *name = it->second.name;
    return ERROR_SUCCESS;
}

LONG DeleteValue(HKEY handle, const std::string& name) {
    Path path;
    if (LONG rc = KeyPath(handle, &path); rc != ERROR_SUCCESS)
        return rc;
    return Update(ThisMachine(), [&](RegistryKey& tree, bool* changed) -> LONG {
        RegistryKey* key;
        if (LONG r = HandleKey(tree, path, &key); r != ERROR_SUCCESS)
            return r;
        if (key->values.erase(layer::FoldRegistryName(name)) == 0)
            return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG DeleteKey(HKEY handle, const std::string& subKey) {
    Path base;
    if (LONG rc = KeyPath(handle, &base); rc != ERROR_SUCCESS)
        return rc;
    auto parts = layer::SplitRegistryPath(subKey);
    if (!parts)
        return ERROR_FILE_NOT_FOUND;
    Path full = Join(base, *parts);
    if (full.size() < 2)
        return ERROR_ACCESS_DENIED;  // a predefined root stays
    return Update(ThisMachine(), [&](RegistryKey& tree, bool* changed) -> LONG {
        RegistryKey* key;
        if (LONG r = HandleKey(tree, base, &key); r != ERROR_SUCCESS)
            return r;
        RegistryKey* target = key->Find(*parts);
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        if (!target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        tree.Remove(full);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

// Hands out a value's bytes as the platform does: the type always, the size
// alone when there is no buffer, ERROR_MORE_DATA (nothing written) when the
// buffer is too small.
LONG CopyOut(const std::string& bytes, DWORD storedType, LPDWORD type, LPBYTE data,
             LPDWORD dataSize) {
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    if (type)
        *type = storedType;
    if (!dataSize)
        return ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(bytes.size());
    if (data && *dataSize < need) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    if (data && need > 0)
        std::memcpy(data, bytes.data(), need);
    *dataSize = need;
    return ERROR_SUCCESS;
}

// ---- conversions of the two kinds of entry point ----

std::string WideName(LPCWSTR name) {
    return name ? layer::WideToUtf8(name) : std::string();
}

std::string NarrowName(LPCSTR name) {
    return name ? layer::WideToUtf8(layer::NarrowToWide(name, CP_ACP)) : std::string();
}

std::string WideBytes(std::u16string_view wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

std::u16string BytesToWide(std::string_view bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return wide;
}

LONG WideResult(PHKEY result) {
    if (result)
        *result = nullptr;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CopyName(const std::u16string& name, LPWSTR buffer, DWORD size) {
    if (name.size() >= size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = u'\0';
    return ERROR_SUCCESS;
}

LONG CopyName(const std::string& name, LPSTR buffer, DWORD size) {
    if (name.size() >= size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyW(HKEY root, LPCWSTR subKey, PHKEY result) {
    if (layer::WideCallsMissing())
        return WideResult(result);
    return OpenKey(root, WideName(subKey), result, false);
}

LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    return OpenKey(root, NarrowName(subKey), result, false);
}

LONG RegCreateKeyW(HKEY root, LPCWSTR subKey, PHKEY result) {
    if (layer::WideCallsMissing())
        return WideResult(result);
    return OpenKey(root, WideName(subKey), result, true);
}

LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    return OpenKey(root, NarrowName(subKey), result, true);
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    HANDLE handle = reinterpret_cast<HANDLE>(key);
    if (!layer::LookupHandleAs<RegistryKeyObject>(handle))
        return ERROR_INVALID_HANDLE;
    return layer::ReleaseHandle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    DWORD storedType = 0;
    std::string bytes;
    if (LONG rc = QueryValue(key, WideName(valueName), &storedType, &bytes); rc != ERROR_SUCCESS)
        return rc;
    return CopyOut(bytes, storedType, type, data, dataSize);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    DWORD storedType = 0;
    std::string bytes;
    if (LONG rc = QueryValue(key, NarrowName(valueName), &storedType, &bytes); rc != ERROR_SUCCESS)
        return rc;
    if (!layer::WideCallsMissing() && layer::IsRegistryTextType(storedType))
        bytes = layer::WideToNarrow(BytesToWide(bytes), CP_ACP);
    return CopyOut(bytes, storedType, type, data, dataSize);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
    return SetValue(key, WideName(valueName), type, std::move(bytes));
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
    if (!layer::WideCallsMissing() && layer::IsRegistryTextType(type))
        bytes = WideBytes(layer::NarrowToWide(bytes, CP_ACP));
    return SetValue(key, NarrowName(valueName), type, std::move(bytes));
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (!name)
        return ERROR_INVALID_PARAMETER;
    std::string found;
    if (LONG rc = EnumKey(key, index, &found); rc != ERROR_SUCCESS)
        return rc;
    return CopyName(layer::Utf8ToWide(found), name, nameSize);
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    std::string found;
    if (LONG rc = EnumKey(key, index, &found); rc != ERROR_SUCCESS)
        return rc;
    return CopyName(layer::WideToNarrow(layer::Utf8ToWide(found), CP_ACP), name, nameSize);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    return DeleteValue(key, WideName(valueName));
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return DeleteValue(key, NarrowName(valueName));
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    return DeleteKey(key, WideName(subKey));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, NarrowName(subKey));
}
