#include "platform/tapi/CallerIdText.h"

namespace tapi {

std::string PrintableCallerId(std::string_view text) {
  std::string id;
  for (char c : text) {
    if (id.size() == kMaxCallerIdLength) break;
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    id.push_back(c);
  }
  return id;
}

}  // namespace tapi
