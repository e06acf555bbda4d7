// The SDP offer of any INVITE: the call takes PCMU or PCMA, or refuses the offer; the answer
// to an accepted offer encodes. Once in the clear, once over TLS to a line that takes SRTP
// keys (crypto attributes), and once over UDP to a line that takes DTLS-SRTP only (its
// handshake, which would send, never starts).
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/tapi/sip/CallMedia.h"

namespace {

void Ready() {
  static const int ready = [] {
    if (libre_init() != 0) std::abort();
    return 0;
  }();
  (void)ready;
}

sipline::CallMedia* Media(sipline::MediaSecurity security) {
  Ready();
  sa local;
  sa_set_str(&local, "127.0.0.1", 0);
  auto* made =
      new sipline::CallMedia(local, local, local, security, [](char, sipline::DigitPath) {});
  if (made->Open(20000, 60000) != 0) std::abort();
  return made;
}

void Offer(sipline::CallMedia* media, const std::uint8_t* data, std::size_t size, bool overTls) {
  mbuf* offer = mbuf_alloc(size + 1);
  if (offer == nullptr) return;
  (void)mbuf_write_mem(offer, data, size);
  offer->pos = 0;
  int err = media->TakeOffer(offer, overTls);
  mem_deref(offer);
  // A refused offer keeps what was agreed before, as a refused re-INVITE does.
  std::optional<sipline::RtpTarget> target = media->Target();
  if (err == 0 && !target) std::abort();
  // PCMU or PCMA under the number the offer gives it (its static one, or another it names it
  // by), which an RTP header must be able to carry.
  if (target && target->payloadType > 127) std::abort();
  if (err == 0) {
    mbuf* answer = nullptr;
    if (media->Encode(&answer, false) == 0 && answer == nullptr) std::abort();
    mem_deref(answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sipline::CallMedia* plain = Media({sipline::MediaEncryption::kOff, true, nullptr});
  static sipline::CallMedia* secure = Media({sipline::MediaEncryption::kOffer, true, nullptr});
  static std::unique_ptr<sipline::DtlsIdentity> identity = [] {
    Ready();
    std::string why;
    auto made = sipline::DtlsIdentity::Make(&why);
    if (made == nullptr) std::abort();
    return made;
  }();
  static sipline::CallMedia* dtls =
      Media({sipline::MediaEncryption::kRequire, false, identity.get()});
  Offer(plain, data, size, false);
  Offer(secure, data, size, true);
  Offer(dtls, data, size, false);
  return 0;
}
