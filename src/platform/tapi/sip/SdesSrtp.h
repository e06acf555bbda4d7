#pragma once
// SRTP (RFC 3711) on one call's RTP socket, keyed by the crypto attributes of its SDP
// (SDES, RFC 4568): AES_CM_128_HMAC_SHA1_80 and _32. Every packet the socket sends leaves
// encrypted; every packet it receives is authenticated first, and one that fails is dropped
// and counted, never heard.
#include <array>
#include <cstdint>
#include <string>

#include "platform/tapi/sip/Re.h"

namespace sipline {

class SdesSrtp {
 public:
  SdesSrtp();
  ~SdesSrtp();
  SdesSrtp(const SdesSrtp&) = delete;
  SdesSrtp& operator=(const SdesSrtp&) = delete;

  // The first crypto attribute of the peer's `media` that this line can take (suite, one key,
  // no MKI, no session parameters); false when there is none.
  bool TakeRemote(const sdp_media* media);
  // Our crypto attribute on `media`: for the peer's suite and tag, or both suites in an offer.
  int PutLocal(sdp_media* media, bool offer) const;
  // Keys the socket with our key and the peer's; a new key of the peer's rekeys it.
  int Start(udp_sock* socket);
  bool Active() const { return receive_ != nullptr; }
  // Takes the helper off the socket, before the socket goes (it frees the helpers it has).
  void Stop();
  // For a packet read off the socket by the line itself: false when it fails authentication.
  bool Decrypt(mbuf* packet);
  std::uint64_t Rejected() const { return rejected_; }

 private:
  static bool OnSend(int* err, sa* dst, mbuf* packet, void* arg);
  static bool OnReceive(sa* src, mbuf* packet, void* arg);

  std::array<std::uint8_t, 30> localKey_{};  // master key and salt
  std::array<std::uint8_t, 30> remoteKey_{};
  std::string suite_;
  std::string tag_;
  bool haveRemote_ = false;
  std::array<std::uint8_t, 30> startedKey_{};
  std::string startedSuite_;
  struct srtp* send_ = nullptr;
  struct srtp* receive_ = nullptr;
  udp_helper* helper_ = nullptr;
  std::uint64_t rejected_ = 0;
};

}  // namespace sipline
