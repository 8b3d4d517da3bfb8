// Placeholder until the registry store lands.
#include "platform/registry_store.h"

namespace layer {

std::optional<std::string> SeedFreshRegistry(const std::filesystem::path&, const Settings&) {
    return std::nullopt;
}
void ForgetRegistryCache() {}

}  // namespace layer
