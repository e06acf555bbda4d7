#include "platform/tapi/ProviderRegistry.h"

#include <cctype>
#include <mutex>
#include <unordered_map>

namespace tapi {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, ProviderFactory> factories;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: lines may be listed during exit
  return *registry;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void RegisterLineProviderType(const std::string& type, ProviderFactory factory) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories[Lower(type)] = std::move(factory);
}

ProviderFactory FindLineProviderType(const std::string& type) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.factories.find(Lower(type));
  return it == registry.factories.end() ? ProviderFactory() : it->second;
}

}  // namespace tapi
