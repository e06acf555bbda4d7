// The SDP offer of any INVITE: the call takes PCMU or PCMA, or refuses the offer; the answer
// to an accepted offer encodes. Once in the clear, and once over TLS to a line that takes SRTP
// keys (crypto attributes).
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>

#include "platform/tapi/sip/CallMedia.h"

namespace {

sipline::CallMedia* Media(sipline::MediaEncryption encryption) {
  static const int ready = [] {
    if (libre_init() != 0) std::abort();
    return 0;
  }();
  (void)ready;
  sa local;
  sa_set_str(&local, "127.0.0.1", 0);
  auto* made =
      new sipline::CallMedia(local, local, local, encryption, [](char, sipline::DigitPath) {});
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
  static sipline::CallMedia* plain = Media(sipline::MediaEncryption::kOff);
  static sipline::CallMedia* secure = Media(sipline::MediaEncryption::kOffer);
  Offer(plain, data, size, false);
  Offer(secure, data, size, true);
  return 0;
}
