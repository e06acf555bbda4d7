// The SDP offer of any INVITE: the call takes PCMU or PCMA, or refuses the offer; the answer
// to an accepted offer encodes.
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>

#include "platform/tapi/sip/CallMedia.h"

namespace {

sipline::CallMedia* Media() {
  static sipline::CallMedia* media = [] {
    if (libre_init() != 0) std::abort();
    sa local;
    sa_set_str(&local, "127.0.0.1", 0);
    auto* made = new sipline::CallMedia(local, local, local, [](char, sipline::DigitPath) {});
    if (made->Open(20000, 60000) != 0) std::abort();
    return made;
  }();
  return media;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sipline::CallMedia* media = Media();
  mbuf* offer = mbuf_alloc(size + 1);
  if (offer == nullptr) return 0;
  (void)mbuf_write_mem(offer, data, size);
  offer->pos = 0;
  int err = media->TakeOffer(offer);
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
  return 0;
}
