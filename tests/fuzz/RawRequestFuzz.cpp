// Any datagram to a SIP line, before libre parses it: a request is passed on (mended or not),
// answered with a whole response, or dropped; nothing the screen writes lies outside it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/tapi/sip/RawRequestScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string datagram(reinterpret_cast<const char*>(data), size);
  const std::string received = datagram;
  sipline::RawVerdict verdict = sipline::ScreenDatagram(&datagram);
  switch (verdict.kind) {
    case sipline::RawVerdict::kPass:
      // Mending only adds: the datagram as it came is still there around what was added.
      if (datagram.size() < received.size()) std::abort();
      break;
    case sipline::RawVerdict::kAnswer:
      if (verdict.response.rfind("SIP/2.0 ", 0) != 0 ||
          verdict.response.find("\r\n\r\n") != verdict.response.size() - 4) {
        std::abort();
      }
      [[fallthrough]];
    case sipline::RawVerdict::kDrop:
      if (verdict.method.size() > 16) std::abort();
      for (char c : verdict.method) {
        if (c < '!' || c > '~') std::abort();
      }
      break;
  }
  return 0;
}
