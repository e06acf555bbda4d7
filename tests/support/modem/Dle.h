#pragma once
// DLE shielding of voice data (ITU-T V.253): in the data a DLE is sent twice; a DLE with
// another character is a command (from the computer) or an event (from the modem).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modem {

inline constexpr char kDle = 0x10;
inline constexpr char kEtx = 0x03;
inline constexpr char kCan = 0x18;
inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;

// Undoes the shielding of a byte stream that arrives in pieces; a DLE at the end of one
// piece pairs with the first byte of the next.
class DleDecoder {
 public:
  // `code` is the character after a single DLE.
  using CodeHandler = std::function<void(char code)>;
  explicit DleDecoder(CodeHandler onCode) : onCode_(std::move(onCode)) {}

  // Appends the data bytes of `bytes` to `data`. Stops at a code for which `stopAt` holds
  // and returns how many bytes it used (the rest belongs to what follows); else all.
  std::size_t Feed(const char* bytes, std::size_t size, std::vector<std::uint8_t>& data,
                   const std::function<bool(char)>& stopAt);
  void Reset() { pendingDle_ = false; }

 private:
  CodeHandler onCode_;
  bool pendingDle_ = false;
};

std::string Shielded(char code);  // <DLE> code

}  // namespace modem
