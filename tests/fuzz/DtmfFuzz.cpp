// Keys from what a caller sends: SIP INFO bodies of any type, and telephone-event payloads
// of any length in any order. Every key is one a keypad has, and a repeated packet is
// never a second press.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/tapi/sip/DtmfDigits.h"

namespace {

bool IsKey(char key) {
  return (key >= '0' && key <= '9') || key == '*' || key == '#' || (key >= 'A' && key <= 'D');
}

// INFO: the content type up to the first NUL, the body after it.
void Info(std::string_view input) {
  std::size_t nul = input.find('\0');
  std::string_view type = input.substr(0, nul);
  std::string_view body =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  std::optional<char> key = sipline::KeyOfInfo(type, body);
  if (key && (!IsKey(*key) || !sipline::IsDtmfInfoType(type))) std::abort();
}

// Packets of [timestamp: 4][flags: 1][length: 1][payload], the second flag bit a repeat of the
// packet before and the next two the SSRC; the same packets again on a second path. No SSRC
// and timestamp give two keys.
void Events(const std::uint8_t* data, std::size_t size) {
  sipline::TelephoneEventReceiver receiver;
  sipline::DigitMerger merger;
  std::set<std::uint64_t> reported;
  auto now = sipline::DigitMerger::Clock::time_point();
  for (std::size_t at = 0; at + 6 <= size;) {
    std::uint32_t timestamp;
    std::memcpy(&timestamp, data + at, 4);
    bool repeat = (data[at + 4] & 2) != 0;
    std::uint32_t ssrc = (data[at + 4] >> 2) & 3;
    std::size_t length = std::min<std::size_t>(data[at + 5], size - at - 6);
    const std::uint8_t* payload = data + at + 6;
    std::optional<char> key = receiver.Receive(ssrc, timestamp, payload, length);
    if (key && !IsKey(*key)) std::abort();
    if (key && !reported.insert(std::uint64_t{ssrc} << 32 | timestamp).second &&
        reported.size() <= sipline::TelephoneEventReceiver::kRememberedEvents) {
      std::abort();
    }
    if (repeat && receiver.Receive(ssrc, timestamp, payload, length)) std::abort();
    if (key) {
      now += std::chrono::milliseconds(data[at + 4]);
      bool first = merger.Accept(*key, sipline::DigitPath::kTelephoneEvent, now);
      // The same press by INFO right after counts once.
      if (first && merger.Accept(*key, sipline::DigitPath::kInfo, now)) std::abort();
    }
    at += 6 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) != 0) {
    Info(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else {
    Events(data + 1, size - 1);
  }
  return 0;
}
