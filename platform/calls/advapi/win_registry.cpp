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
#include <utility>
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

// An open key's entry in the handle table. It holds the full path from the root's name rather than
// the key itself, so each call looks the path up afresh, and a key deleted and made again at the
// same path is reached through an older handle too.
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
    // The negation of Is9x, handed to UpdateRegistry with every change made here.
    bool nt;
};

StoreSite ThisMachine() {
    const layer::Machine& m = layer::CurrentMachine();
    return {m.Folder(), !m.settings().Is9x()};
}

// The four predefined roots are the numbers 0x80000000 through 0x80000003 from win_registry.h;
// they are never entries of the handle table, so they are told apart by value alone.
bool IsPredefined(HKEY key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000003u;
}

using layer::Status;

// What the program is answered: a registry call returns its error code.
LONG CodeOf(const Status& status) {
    return static_cast<LONG>(status.code());
}

Status NotFound(const std::string& what) {
    return Status::Failure(ERROR_FILE_NOT_FOUND, "no " + what);
}

layer::Result<Path> KeyPath(HKEY key) {
    // The root's offset picks its name: HKEY_LOCAL_MACHINE, 0x80000002, gives kRegistryRoots[2] as
    // a one-part path.
    if (IsPredefined(key))
        return Path{layer::kRegistryRoots[reinterpret_cast<uintptr_t>(key) - 0x80000000u]};
    // Any other handle must be a registry key's entry; a file or service handle, or one already
    // closed, fails with ERROR_INVALID_HANDLE.
    auto object = layer::LookupHandleAs<RegistryKeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object)
        return Status::Failure(ERROR_INVALID_HANDLE, "not an open key");
    return object->path();
}

Path Join(const Path& base, const Path& rest) {
    // Appends rest after base: {root, "Software"} and {"A", "B"} give {root, "Software", "A",
    // "B"}.
    Path full = base;
    full.insert(full.end(), rest.begin(), rest.end());
    return full;
}

// The key of a handle in the tree; a key deleted under an open handle is
// ERROR_KEY_DELETED (the predefined roots always exist).
template <class Tree>
layer::Result<decltype(std::declval<Tree&>().Find(Path{}))> HandleKey(Tree& tree,
                                                                      const Path& path) {
    if (auto* key = tree.Find(path))
        return key;
    return Status::Failure(ERROR_KEY_DELETED, "the key was deleted");
}

// change receives the root of the whole tree and sets *changed when it altered it.
Status Update(const StoreSite& m, const std::function<Status(RegistryKey&, bool*)>& change) {
    return layer::UpdateRegistry(m.folder, m.nt, change);
}

// ---- the calls on UTF-8 names ----

Status OpenKey(HKEY root, const std::string& subKey, PHKEY result, bool create) {
    // The out handle is cleared before any other check, so on every later failure the caller finds
    // null there, not a stale handle.
    if (!result)
        return Status::Failure(ERROR_INVALID_PARAMETER, "nowhere to put the key");
    *result = nullptr;
    layer::Result<Path> base = KeyPath(root);
    if (!base)
        return base.status();
    // A name SplitRegistryPath rejects cannot be opened, so opening reports ERROR_FILE_NOT_FOUND,
    // while creating calls it a bad argument.
    auto parts = layer::SplitRegistryPath(subKey);
    if (!parts)
        return create ? Status::Failure(ERROR_INVALID_PARAMETER, "not a key name: " + subKey)
                      : NotFound("key " + subKey);
    // A null or empty subKey splits to no parts: the handle passed in comes back as it is, with no
    // new table entry, and the store is not read.
    if (parts->empty()) {
        *result = root;
        return Status::Ok();
    }
    Path full = Join(*base, *parts);
    StoreSite m = ThisMachine();
    if (create) {
        // Creating is one locked update: the parent the handle names is found again in the current
        // tree, then Create adds each missing part and reports through changed whether anything
        // was new.
        Status made = Update(m, [&](RegistryKey& tree, bool* changed) -> Status {
            auto key = HandleKey(tree, *base);
            if (!key)
                return key.status();
            (*key)->Create(*parts, changed);
            return Status::Ok();
        });
        if (!made)
            return made;
    } else {
        // Opening only reads a snapshot; the key is checked to exist, and the handle is made
        // afterwards, outside any lock.
        layer::Result<RegistrySnapshot> tree = layer::ReadRegistry(m.folder);
        if (!tree)
            return tree.status();
        auto key = HandleKey(**tree, *base);
        if (!key)
            return key.status();
        if (!(*key)->Find(*parts))
            return NotFound("key " + subKey);
    }
    *result = reinterpret_cast<HKEY>(
        layer::RegisterHandle(std::make_shared<RegistryKeyObject>(std::move(full))));
    return Status::Ok();
}

// The key an open handle names, in a snapshot of the store, for reading.
Status ReadKey(HKEY handle, RegistrySnapshot* tree, const RegistryKey** key) {
    layer::Result<Path> path = KeyPath(handle);
    if (!path)
        return path.status();
    layer::Result<RegistrySnapshot> read = layer::ReadRegistry(ThisMachine().folder);
    if (!read)
        return read.status();
    *tree = std::move(*read);
    auto found = HandleKey(**tree, *path);
    if (!found)
        return found.status();
    *key = *found;
    return Status::Ok();
}

// A null name arrives here as an empty string from WideName or NarrowName.
layer::Result<layer::RegistryValue> QueryValue(HKEY handle, const std::string& name) {
    RegistrySnapshot tree;
    const RegistryKey* key = nullptr;
    if (Status read = ReadKey(handle, &tree, &key); !read)
        return read;
    // key points into tree, which lives until this function returns, so the value is copied out
    // before then.
    const layer::RegistryValue* value = key->FindValue(name);
    if (!value)
        return NotFound("value " + name);
    return *value;
}

// Changes the key an open handle names, under the store's lock.
Status ChangeKey(HKEY handle,
                 const std::function<Status(RegistryKey& key, bool* changed)>& change) {
    layer::Result<Path> path = KeyPath(handle);
    if (!path)
        return path.status();
    // The path is resolved before the lock; inside it the key is found again, so a key deleted
    // since the handle was opened gives ERROR_KEY_DELETED and change is never run.
    return Update(ThisMachine(), [&](RegistryKey& tree, bool* changed) -> Status {
        auto key = HandleKey(tree, *path);
        if (!key)
            return key.status();
        return change(**key, changed);
    });
}

Status SetValue(HKEY handle, const std::string& name, DWORD type, std::string data) {
    return ChangeKey(handle, [&](RegistryKey& key, bool* changed) {
        // Setting always counts as a change, so the store is written even when the same data is
        // stored again.
        key.SetValue(name, type, std::move(data));
        *changed = true;
        return Status::Ok();
    });
}

layer::Result<std::string> EnumKey(HKEY handle, DWORD index) {
    RegistrySnapshot tree;
    const RegistryKey* key = nullptr;
    if (Status read = ReadKey(handle, &tree, &key); !read)
        return read;
    // With 3 subkeys, indexes 0 to 2 give names in the container's order and 3 gives
    // ERROR_NO_MORE_ITEMS.
    if (index >= key->subkeys.size())
        return Status::Failure(ERROR_NO_MORE_ITEMS, "no more keys");
    auto it = key->subkeys.begin();
    std::advance(it, index);
    return it->second.name;
}

Status DeleteValue(HKEY handle, const std::string& name) {
    return ChangeKey(handle, [&](RegistryKey& key, bool* changed) {
        // Values are keyed by their folded name, so any case of the name removes it; no match
        // fails and leaves the store unwritten.
        if (key.values.erase(layer::FoldRegistryName(name)) == 0)
            return NotFound("value " + name);
        *changed = true;
        return Status::Ok();
    });
}

Status DeleteKey(HKEY handle, const std::string& subKey) {
    layer::Result<Path> base = KeyPath(handle);
    if (!base)
        return base.status();
    auto parts = layer::SplitRegistryPath(subKey);
    // A name that cannot be split names no key, so deleting it is ERROR_FILE_NOT_FOUND.
    if (!parts)
        return NotFound("key " + subKey);
    Path full = Join(*base, *parts);
    // Example: HKEY_CURRENT_USER with an empty subKey gives a one-part path and is refused; an
    // opened key with an empty subKey gives a longer path and deletes that key itself.
    if (full.size() < 2)  // a predefined root stays
        return Status::Failure(ERROR_ACCESS_DENIED, "a root key cannot be deleted");
    return Update(ThisMachine(), [&](RegistryKey& tree, bool* changed) -> Status {
        auto key = HandleKey(tree, *base);
        if (!key)
            return key.status();
        // The target is looked up from the handle's key but removed from the root by its full
        // path, the same key reached two ways.
        RegistryKey* target = (*key)->Find(*parts);
        if (!target)
            return NotFound("key " + subKey);
        if (!target->subkeys.empty())
            return Status::Failure(ERROR_ACCESS_DENIED, "the key has keys under it");
        tree.Remove(full);
        *changed = true;
        return Status::Ok();
    });
}

// Hands out a value's bytes as the platform does: the type always, the size
// alone when there is no buffer, ERROR_MORE_DATA (nothing written) when the
// buffer is too small.
LONG CopyOut(const std::string& bytes, DWORD storedType, LPDWORD type, LPBYTE data,
             LPDWORD dataSize) {
    // A buffer with no size to check it against is refused before anything, the type included, is
    // written.
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    if (type)
        *type = storedType;
    if (!dataSize)
        return ERROR_SUCCESS;
    // Example: a 6-byte value with *dataSize 4 sets *dataSize to 6 and returns ERROR_MORE_DATA;
    // with data null and *dataSize 4 it sets 6 and returns ERROR_SUCCESS.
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
    // Narrow names go through the ANSI code page to UTF-16 and on to UTF-8, the form the calls
    // above work on.
    return name ? layer::WideToUtf8(layer::NarrowToWide(name, CP_ACP)) : std::string();
}

// Each code unit becomes two bytes, low byte first: u"A" gives the bytes 0x41 0x00, the UTF-16
// form text values have in the store on the NT family.
std::string WideBytes(std::u16string_view wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

// Reverses WideBytes two bytes at a time; an odd last byte is dropped, so 5 bytes give 2 code
// units.
std::u16string BytesToWide(std::string_view bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return wide;
}

// The answer of a wide open or create where wide calls are missing: the out handle is cleared, as
// OpenKey does on failure.
LONG WideResult(PHKEY result) {
    if (result)
        *result = nullptr;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

LONG CopyName(const std::u16string& name, LPWSTR buffer, DWORD size) {
    // size counts the terminator: a 5-unit name needs size 6, and size 5 gives ERROR_MORE_DATA
    // with nothing written.
    if (name.size() >= size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = u'\0';
    return ERROR_SUCCESS;
}

LONG CopyName(const std::string& name, LPSTR buffer, DWORD size) {
    // The same in bytes, for the name after ANSI conversion, whose length can differ from the wide
    // name's.
    if (name.size() >= size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyW(HKEY root, LPCWSTR subKey, PHKEY result) {
    // Where wide calls are missing the call fails before any argument is touched.
    if (layer::WideCallsMissing())
        return WideResult(result);
    return CodeOf(OpenKey(root, WideName(subKey), result, false));
}

LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    return CodeOf(OpenKey(root, NarrowName(subKey), result, false));
}

LONG RegCreateKeyW(HKEY root, LPCWSTR subKey, PHKEY result) {
    if (layer::WideCallsMissing())
        return WideResult(result);
    return CodeOf(OpenKey(root, WideName(subKey), result, true));
}

LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    return CodeOf(OpenKey(root, NarrowName(subKey), result, true));
}

LONG RegCloseKey(HKEY key) {
    // The predefined roots are never in the table, so closing one always succeeds.
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    HANDLE handle = reinterpret_cast<HANDLE>(key);
    // A handle of another kind, a file or a service, is refused here rather than released, so it
    // stays open.
    if (!layer::LookupHandleAs<RegistryKeyObject>(handle))
        return ERROR_INVALID_HANDLE;
    return layer::ReleaseHandle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    layer::Result<layer::RegistryValue> value = QueryValue(key, WideName(valueName));
    if (!value)
        return CodeOf(value.status());
    // Wide callers get the stored bytes unchanged, UTF-16 text on the NT family; the reserved
    // argument is ignored.
    return CopyOut(value->data, value->type, type, data, dataSize);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    layer::Result<layer::RegistryValue> value = QueryValue(key, NarrowName(valueName));
    if (!value)
        return CodeOf(value.status());
    std::string bytes = std::move(value->data);
    // On the NT family text values are stored as UTF-16 and go out in the ANSI code page, so the
    // size reported is the narrow one; other types, and all data where wide calls are missing, go
    // out as stored.
    if (!layer::WideCallsMissing() && layer::IsRegistryTextType(value->type))
        bytes = layer::WideToNarrow(BytesToWide(bytes), CP_ACP);
    return CopyOut(bytes, value->type, type, data, dataSize);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    // A null buffer is allowed only with size 0, and stores an empty value.
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
    return CodeOf(SetValue(key, WideName(valueName), type, std::move(bytes)));
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
    // The mirror of RegQueryValueExA: narrow text is stored as UTF-16 on the NT family, so a text
    // value written by either kind of call reads back through both.
    if (!layer::WideCallsMissing() && layer::IsRegistryTextType(type))
        bytes = WideBytes(layer::NarrowToWide(bytes, CP_ACP));
    return CodeOf(SetValue(key, NarrowName(valueName), type, std::move(bytes)));
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (!name)
        return ERROR_INVALID_PARAMETER;
    layer::Result<std::string> found = EnumKey(key, index);
    if (!found)
        return CodeOf(found.status());
    // Subkey names are kept as UTF-8 and become UTF-16 only here; the narrow call goes on to the
    // ANSI code page.
    return CopyName(layer::Utf8ToWide(*found), name, nameSize);
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    layer::Result<std::string> found = EnumKey(key, index);
    if (!found)
        return CodeOf(found.status());
    return CopyName(layer::WideToNarrow(layer::Utf8ToWide(*found), CP_ACP), name, nameSize);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    return CodeOf(DeleteValue(key, WideName(valueName)));
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return CodeOf(DeleteValue(key, NarrowName(valueName)));
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (layer::WideCallsMissing())
        return ERROR_CALL_NOT_IMPLEMENTED;
    return CodeOf(DeleteKey(key, WideName(subKey)));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return CodeOf(DeleteKey(key, NarrowName(subKey)));
}
