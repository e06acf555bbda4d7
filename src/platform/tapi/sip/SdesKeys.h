#pragma once
// The SRTP keys of one call from the crypto attributes of its SDP (SDES, RFC 4568):
// AES_CM_128_HMAC_SHA1_80 and _32.
#include <array>
#include <cstdint>
#include <string>

#include "platform/tapi/sip/Re.h"
#include "platform/tapi/sip/SrtpSession.h"

namespace sipline {

class SdesKeys {
 public:
  SdesKeys();
  ~SdesKeys();
  SdesKeys(const SdesKeys&) = delete;
  SdesKeys& operator=(const SdesKeys&) = delete;

  // The first crypto attribute of the peer's `media` that this line can take (suite, one key,
  // no MKI, no session parameters); false when there is none.
  bool TakeRemote(const sdp_media* media);
  // Our crypto attribute on `media`: for the peer's suite and tag, or both suites in an offer.
  int PutLocal(sdp_media* media, bool offer) const;
  // Keys the session on the socket with our key and the peer's; a new key of the peer's
  // rekeys it.
  int Start(SrtpSession* session, udp_sock* socket);

 private:
  std::array<std::uint8_t, 30> localKey_{};  // master key and salt
  std::array<std::uint8_t, 30> remoteKey_{};
  std::string suite_;
  std::string tag_;
  bool haveRemote_ = false;
  std::array<std::uint8_t, 30> startedKey_{};
  std::string startedSuite_;
};

}  // namespace sipline
