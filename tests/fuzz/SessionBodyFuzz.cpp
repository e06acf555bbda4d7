// Any body of any request with its Content-Type and Content-Disposition: the description
// found lies inside the body, a refusal is a 400 or a 415 with its Accept, and an SDP found
// is found again when it comes as the only part of a multipart body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/tapi/sip/SessionBody.h"

namespace {

void Check(const sipline::SessionBody& found, std::string_view body) {
  switch (found.kind) {
    case sipline::SessionBody::kDescription:
      if (found.description.data() < body.data() ||
          found.description.data() + found.description.size() > body.data() + body.size()) {
        std::abort();
      }
      break;
    case sipline::SessionBody::kNone:
      break;
    case sipline::SessionBody::kRefused:
      if (found.status != 400 && found.status != 415) std::abort();
      if ((found.status == 415) != (found.headers.rfind("Accept: ", 0) == 0)) std::abort();
      for (char c : found.reason) {
        if (c < ' ' || c > '~') std::abort();
      }
      break;
  }
}

}  // namespace

// The Content-Type up to the first NUL, the Content-Disposition up to the second, the body
// after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t first = input.find('\0');
  if (first == std::string_view::npos) return 0;
  std::size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view type = input.substr(0, first);
  std::string_view disposition = input.substr(first + 1, second - first - 1);
  std::string_view body = input.substr(second + 1);
  sipline::SessionBody found = sipline::FindSessionDescription(type, disposition, body);
  Check(found, body);

  if (found.kind != sipline::SessionBody::kDescription) return 0;
  const std::string boundary = "fuzz-boundary-7f3a";
  std::string sdp(found.description);
  if (sdp.find(boundary) != std::string::npos) return 0;
  std::string wrapped = "--" + boundary + "\r\nContent-Type: application/sdp\r\n\r\n" + sdp +
                        "\r\n--" + boundary + "--\r\n";
  sipline::SessionBody again =
      sipline::FindSessionDescription("multipart/mixed;boundary=" + boundary, "", wrapped);
  Check(again, wrapped);
  if (again.kind != sipline::SessionBody::kDescription || again.description != sdp) std::abort();
  return 0;
}
