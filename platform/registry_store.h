// The registry store of a machine: every key and value in one file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace layer {

struct Settings;

// Writes the registry a fresh system has into a new machine folder.
std::optional<std::string> SeedFreshRegistry(const std::filesystem::path& machineFolder,
                                             const Settings& settings);
// Drops any cached copy of the store (the machine changed).
void ForgetRegistryCache();

}  // namespace layer
