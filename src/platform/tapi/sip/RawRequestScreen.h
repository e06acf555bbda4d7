#pragma once
// A SIP datagram as it arrives, before libre's parser sees it. libre drops silently what it
// cannot parse, and it cannot parse a request whose top Via has no branch (RFC 2543, which
// RFC 3261 8.2 and 17.2.3 still ask a UAS to answer), one of another SIP version, or one with
// a broken start line, yet each of them names where an answer goes.
#include <cstdint>
#include <string>

namespace sipline {

struct RawVerdict {
  enum Kind {
    kPass,    // for libre, possibly mended
    kAnswer,  // answered here with `response`
    kDrop,    // nothing can be answered
  } kind = kPass;
  std::string response;  // kAnswer: the whole response, to where the request came from
  std::string reason;    // kAnswer, kDrop: for the operator
  std::string method;    // kAnswer, kDrop: as the operator may read it
};

// Responses, and requests libre reads, pass. A top Via without a branch is given one made of
// what identifies an RFC 2543 transaction, so that retransmissions, its ACK and its CANCEL
// match it. A request libre cannot read is answered 505 (another SIP version), 416 (a
// Request-URI of an unknown scheme) or 400, from its headers as they stand.
RawVerdict ScreenDatagram(std::string* datagram);

// A response of `status` to the request `datagram`, from its headers as they stand.
std::string ResponseTo(const std::string& datagram, std::uint16_t status, const char* reason);

}  // namespace sipline
