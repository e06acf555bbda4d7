// The From, P-Asserted-Identity, Remote-Party-ID and Privacy headers of any INVITE: the
// caller ID that comes out is short, printable and never names the anonymous caller.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/tapi/sip/CallerId.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  sipline::CallerHeaders headers;
  headers.trustAsserted = (data[0] & 1) != 0;
  // Line 1 the From, the last line the Privacy, those between the asserted identities (of
  // Remote-Party-ID when the second bit is set).
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  headers.from = lines.front();
  if (lines.size() > 1) headers.privacy = lines.back();
  std::vector<std::string>& asserted =
      (data[0] & 2) != 0 ? headers.remotePartyIds : headers.assertedIdentities;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) asserted.push_back(lines[i]);

  std::string id = sipline::CallerIdOf(headers).callerId;
  if (id.size() > tapi::kMaxCallerIdLength) std::abort();
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  if (::strcasecmp(id.c_str(), "anonymous") == 0) std::abort();
  return 0;
}
