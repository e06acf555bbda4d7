#include "platform/tapi/audio/G711.h"

#include <re.h>
#include <rem.h>

namespace callaudio {

std::uint8_t EncodeG711(G711Law law, std::int16_t sample) {
  if (sample == INT16_MIN) sample = -INT16_MAX;
  return law == G711Law::kMu ? g711_pcm2ulaw(sample) : g711_pcm2alaw(sample);
}

}  // namespace callaudio
