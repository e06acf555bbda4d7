#pragma once
// The service's side of the registry of line kinds.
#include <string>

#include "platform/tapi/LineProvider.h"

namespace tapi {

// The factory registered for `type` (letter case ignored), or an empty one.
ProviderFactory FindLineProviderType(const std::string& type);

}  // namespace tapi
