#pragma once
// RFC 3261 18.1.1: a request of the line's own larger than 1300 bytes (the path MTU is not
// known) goes over TCP to where it would have gone over UDP, and over UDP after all when TCP
// cannot reach the peer. libre picks a request's transport from its URI alone, so this sits
// on the send side of the SIP UDP sockets: the client transaction stays libre's UDP one, its
// answer over TCP matches it by branch, and its retransmissions are the UDP fallback.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class LargeRequests {
 public:
  // `tcp`: whether the line has a TCP transport to connect from.
  LargeRequests(struct sip* stack, bool tcp) : stack_(stack), tcp_(tcp) {}

  // A datagram on its way out of a SIP UDP socket: true when it is not to go over UDP (sent
  // over TCP instead, or a retransmission of one that TCP has carried).
  bool TakeDatagram(const sa& destination, const mbuf* datagram);
  // What the stack sent, as its trace shows it: a TCP connection has carried a request.
  void Sent(sip_transp transport, const std::uint8_t* bytes, std::size_t length);

  static constexpr std::size_t kMaxUdpRequest = 1300;

 private:
  enum class Path { kConnecting, kTcp, kUdp };
  struct Request {
    std::string branch;
    Path path;
    std::chrono::steady_clock::time_point since;
  };
  Request* Find(const std::string& branch);
  void Forget();

  struct sip* stack_;
  bool tcp_;
  bool warned_ = false;
  std::deque<Request> requests_;
};

}  // namespace sipline
