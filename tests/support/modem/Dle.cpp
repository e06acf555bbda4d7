#include "Dle.h"

namespace modem {

std::size_t DleDecoder::Feed(const char* bytes, std::size_t size, std::vector<std::uint8_t>& data,
                             const std::function<bool(char)>& stopAt) {
  for (std::size_t i = 0; i < size; ++i) {
    char byte = bytes[i];
    if (!pendingDle_) {
      if (byte == kDle) {
        pendingDle_ = true;
      } else {
        data.push_back(static_cast<std::uint8_t>(byte));
      }
      continue;
    }
    pendingDle_ = false;
    if (byte == kDle) {
      data.push_back(static_cast<std::uint8_t>(kDle));
      continue;
    }
    onCode_(byte);
    if (stopAt(byte)) return i + 1;
  }
  return size;
}

std::string Shielded(char code) { return std::string{kDle, code}; }

}  // namespace modem
