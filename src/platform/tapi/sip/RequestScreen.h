#pragma once
// Whether a request that libre has parsed is whole and well-formed SIP (RFC 3261 8.2, 18.3
// and 20), before a dialog or the line sees it. libre itself takes requests without the
// headers every request must have, bodies shorter than their Content-Length, and the last
// of several From headers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tapi/sip/Re.h"

namespace sipline {

// Requests of this size or more are refused. It is also what libre reads a UDP datagram
// into until it is told otherwise (ReadWholeDatagrams); a longer one arrives cut to it.
inline constexpr std::size_t kRequestLimit = 8192;

struct Screening {
  enum Verdict { kWellFormed, kRefused, kUnanswerable } verdict = kWellFormed;
  std::uint16_t status = 0;  // kRefused: 400, 413 or 513
  std::string reason;        // the response's reason phrase, also what the operator reads
  std::string headers;       // header lines the response carries besides, each with its CRLF
};

// kUnanswerable: without a Via there is nowhere a response could be sent.
Screening ScreenRequest(const sip_msg* msg);

// Answers a request that is not well-formed (one without a Via, and an ACK, only dropped)
// and tells the operator on standard error; false for a well-formed request.
bool RefuseMalformed(struct sip* stack, const sip_msg* msg);

// Sends the refusal `screening` holds, and tells the operator that `what` was refused.
void SendRefusal(struct sip* stack, const sip_msg* msg, const Screening& screening,
                 const std::string& what);

// Makes the socket a UDP request came in on read datagrams whole from now on, so that a
// request too large is refused with 413 or 513 rather than cut inside its headers, which
// libre drops unanswered.
void ReadWholeDatagrams(const sip_msg* msg);

// Where a request came from, and its method, as the operator reads them.
std::string SourceOf(const sip_msg* msg);
std::string MethodOf(const sip_msg* msg);

}  // namespace sipline
