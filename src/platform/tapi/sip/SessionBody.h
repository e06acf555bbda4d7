#pragma once
// The session description in the body of a SIP request (RFC 3261 7.4, RFC 5621): the body
// itself when it is SDP, or its SDP part when it is multipart, as carriers and SIP-I/SIP-T
// gateways send it with ISUP beside the SDP (RFC 3204). A part the line cannot read is
// passed over when its Content-Disposition says handling=optional; otherwise (the default)
// the request is refused with 415, as is one whose structure cannot be read with 400.
#include <cstdint>
#include <string>
#include <string_view>

namespace sipline {

// The Accept of a 415: the bodies the line reads.
inline constexpr const char* kAcceptedBodies =
    "application/sdp, multipart/mixed, multipart/alternative";

struct SessionBody {
  enum Kind {
    kDescription,  // `description` is the session description
    kNone,         // no body, or nothing in it that describes a session
    kRefused,      // `status`, `reason`, `headers`
  } kind = kNone;
  std::string_view description;  // a view into the body that was read
  std::uint16_t status = 0;      // 400 or 415
  std::string reason;            // the response's reason phrase, also what the operator reads
  std::string headers;           // header lines the response carries, each with its CRLF
};

// `contentType` and `disposition`: the values of the request's Content-Type and
// Content-Disposition headers, "" where it has none.
SessionBody FindSessionDescription(std::string_view contentType, std::string_view disposition,
                                   std::string_view body);

}  // namespace sipline
