#pragma once
// G.711 of the line's outgoing audio.
#include <cstdint>

namespace callaudio {

enum class G711Law { kMu, kA };

// librem's tables have no room for -32768: A-law reads before its table and mu-law gives
// near silence, a click in a loud prompt. The loudest negative sample is taken as -32767.
std::uint8_t EncodeG711(G711Law law, std::int16_t sample);

}  // namespace callaudio
