// The registry store's file format.
//
// The file `registry` in the machine folder is plain text, one record a line,
// tab-separated, so that a person can read it and diff it:
//
//   kestrand-registry<TAB>1
//   key<TAB>HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion
//   value<TAB>ProgramFilesDir<TAB>REG_SZ<TAB>wide:C:\\Program Files\0
//   end<TAB>COUNT<TAB>CRC32
//
// A key line gives the key's full path (names as created, joined by '\');
// its values follow it. Value data is written as `wide:` escaped text that
// stands for UTF-16 code units, `text:` escaped text that stands for bytes,
// `dword:` eight hex digits, or `hex:` bytes; each form gives the stored bytes
// back exactly. The closing line carries the number of key and value lines
// and the CRC-32 of everything before it, so a damaged or truncated file is
// detected and reported, never taken for an empty registry.
//
// Tested through win_registry_test.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/registry_codec.h"

namespace layer {

// Names compare without regard to ASCII case; this is the form they are
// looked up by.
std::string FoldRegistryName(std::string_view name);

struct RegistryValue {
    std::string name;  // UTF-8, as created; empty for the key's default value
    DWORD type = 0;
    std::string data;  // the stored bytes
};

struct RegistryKey {
    std::string name;                             // UTF-8, as created
    std::map<std::string, RegistryKey> subkeys;   // by folded name
    std::map<std::string, RegistryValue> values;  // by folded name

    const RegistryKey* Find(const std::vector<std::string>& path) const;
    RegistryKey* Find(const std::vector<std::string>& path);
    // Creates every missing key along `path`; sets *created when any was.
    RegistryKey* Create(const std::vector<std::string>& path, bool* created = nullptr);
    // Removes the key at `path` with everything below it. False when missing.
    bool Remove(const std::vector<std::string>& path);
    const RegistryValue* FindValue(std::string_view name) const;
    void SetValue(std::string_view name, DWORD type, std::string data);
};

// The root names, as the store writes them.
inline constexpr const char* kRegistryRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                 "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
// The full root name for HKLM, HKEY_LOCAL_MACHINE, hklm...; nothing when unknown.
std::optional<std::string> RegistryRootName(std::string_view name);
// Splits a key path at backslashes, skipping empty parts. Nothing when a name
// holds a control character (the store cannot write such a name).
std::optional<std::vector<std::string>> SplitRegistryPath(std::string_view path);
std::string JoinRegistryPath(const std::vector<std::string>& path);

// A tree with the four roots and nothing else.
RegistryKey EmptyRegistry();

// The file's text for a tree. `wideText`: string values are UTF-16 (the NT
// family) and are written as text a person can read.
std::string FormatRegistry(const RegistryKey& root, bool wideText);
// Parses a store's text; on damage the failure says what is wrong (with the
// line).
Result<RegistryKey> ParseRegistry(std::string_view text);

bool IsRegistryTextType(DWORD type);
// "REG_SZ", ... or the number.
std::string RegistryTypeName(DWORD type);

}  // namespace layer
