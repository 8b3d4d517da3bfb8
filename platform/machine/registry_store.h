// The registry store of a machine: every key and value in one file (its
// format in registry_format.h).
//
// Writers take an exclusive flock on registry.lock, re-read the file, write
// a new file beside it, flush it, rename it over the old one and flush the
// folder. Readers rely on the rename being atomic and keep the parsed store
// cached by the file's identity (inode, size, change times).
//
// Each write first keeps the current good store as registry.previous,
// written as durably. A store found damaged (a disk fault, a person's edit)
// is renamed to registry.damaged-DATE and replaced by the previous
// generation, which is said once on standard error and in the journal
// (`registry restored KEPT WHY`). With both damaged the store is refused.
//
// Tested through win_registry_test.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/machine/registry_format.h"

namespace layer {

struct Settings;

using RegistrySnapshot = std::shared_ptr<const RegistryKey>;

// Store operations fail with the platform's error code and a text for a person
// (naming the file for a damaged or missing store).
//
// The current store of a machine folder (ERROR_BADDB when damaged or missing,
// ERROR_CANTREAD when it cannot be read). Thread-safe.
Result<RegistrySnapshot> ReadRegistry(const std::filesystem::path& machineFolder);

// Changes the store under its lock: `change` edits a copy of the current tree
// and succeeds to keep it (setting *changed when there is something to write)
// or fails to drop it (that failure is then the answer). The new store is durable when this
// succeeds. `change` must not call into the machine (CurrentMachine) since the store's lock is
// held. When the names of the Run keys' values changed, the machine's autostart entries follow them
// (autostart_entries.h) once the lock is released.
Status UpdateRegistry(const std::filesystem::path& machineFolder, bool wideText,
                      const std::function<Status(RegistryKey& root, bool* changed)>& change);

// Writes the registry a fresh system has into a new machine folder (an
// existing store is left as it is).
Status WriteFreshRegistry(const std::filesystem::path& machineFolder, const Settings& settings);
// Drops any cached copy of the store (the machine changed).
void ForgetRegistryCache();

// What a look at a machine's store finds, changing nothing.
struct RegistryStoreState {
    Status current;                                  // the store: ok, missing or damaged (with why)
    Status previous;                                 // its previous generation the same way
    std::vector<std::filesystem::path> damagedKept;  // registry.damaged-*, oldest first
    bool Usable() const { return current.ok() || previous.ok(); }
};
RegistryStoreState CheckRegistryStore(const std::filesystem::path& machineFolder);

}  // namespace layer
