#include "platform/wave/DeviceRegistry.h"

#include <mutex>
#include <unordered_map>

#include "platform/wave/LocalOutput.h"
#include "platform/wave/WaveOut.h"

namespace wave {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<UINT, DeviceFactory> factories;
  UINT next = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: providers may unregister late
  return *registry;
}

}  // namespace

UINT RegisterWaveOutDevice(DeviceFactory factory) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Identifiers are not reused, so a stale one from an ended call never opens a newer one.
  UINT id;
  do {
    id = registry.next++;
  } while (id == WAVE_MAPPER || registry.factories.count(id) != 0);
  registry.factories.emplace(id, std::move(factory));
  return id;
}

void UnregisterWaveOutDevice(UINT deviceId) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories.erase(deviceId);
}

std::unique_ptr<Device> CreateWaveOutDevice(UINT deviceId) {
  if (deviceId == WAVE_MAPPER) return CreateLocalOutput();
  DeviceFactory factory;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.factories.find(deviceId);
    if (it == registry.factories.end()) return nullptr;
    factory = it->second;
  }
  // Outside the lock: a provider's factory may register or unregister devices itself.
  return factory ? factory() : nullptr;
}

}  // namespace wave
