#include "platform/tapi/modem/ModemProvider.h"

#include <cstdio>

#include "platform/tapi/modem/ModemConfig.h"
#include "platform/tapi/modem/ModemLine.h"

namespace modemline {

std::unique_ptr<tapi::LineProvider> MakeModemLine(const tapi::LineSection& section) {
  std::string error;
  std::optional<ModemLineConfig> config = ParseModemLineConfig(section, &error);
  if (!config) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  for (const std::string& key : UnknownModemKeys(section)) {
    std::fprintf(stderr, "modem: line \"%s\": unknown key \"%s\" ignored\n", section.name.c_str(),
                 key.c_str());
  }
  return std::make_unique<ModemLine>(std::move(*config));
}

}  // namespace modemline

void RegisterModemLineProvider() {
  tapi::RegisterLineProviderType("modem", modemline::MakeModemLine);
}
