#pragma once
// SRTP (RFC 3711) on one call's RTP socket, whoever keyed it (SDES or a DTLS handshake).
// From the moment it is attached, nothing leaves the socket in the clear and nothing received
// is heard unless it authenticates with the caller's key; until keys come, nothing leaves at
// all and every packet received is dropped. A packet dropped is counted.
#include <cstddef>
#include <cstdint>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class SrtpSession {
 public:
  // Under the RTP helpers of libre's own (none on these sockets), above the socket and above
  // DTLS, whose records must pass it untouched both ways.
  static constexpr int kLayer = 10;
  static constexpr int kDtlsLayer = kLayer - 1;

  SrtpSession() = default;
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  int Attach(udp_sock* socket);
  // Our key and salt for what we send, the caller's for what we receive.
  int Key(srtp_suite suite, const std::uint8_t* sendKey, std::size_t sendLength,
          const std::uint8_t* receiveKey, std::size_t receiveLength);
  // Until the next Key: a new handshake is on its way.
  void Unkey();
  bool Attached() const { return helper_ != nullptr; }
  bool Keyed() const { return receive_ != nullptr; }
  // Takes the helper off the socket, before the socket goes (it frees the helpers it has).
  void Stop();
  // For a packet read off the socket by the line itself: false when it is not to be heard.
  // A socket without the session hears everything.
  bool Decrypt(mbuf* packet);
  std::uint64_t Rejected() const { return rejected_; }

 private:
  static bool OnSend(int* err, sa* dst, mbuf* packet, void* arg);
  static bool OnReceive(sa* src, mbuf* packet, void* arg);

  struct srtp* send_ = nullptr;
  struct srtp* receive_ = nullptr;
  udp_helper* helper_ = nullptr;
  std::uint64_t rejected_ = 0;
};

}  // namespace sipline
