#pragma once
// WAVE_MAPPER: the machine's own sound output.
#include <memory>

#include "platform/wave/WaveDevice.h"

namespace wave {

inline constexpr DeviceFormat kLocalOutputFormat{48000, 2};

// Plays through the PulseAudio sound server; when none answers (a server or a headless
// machine), a sink that discards what it pulls at real-time pace, so that playback still
// takes its real time.
std::unique_ptr<Device> CreateLocalOutput();

}  // namespace wave
