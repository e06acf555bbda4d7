#pragma once
// How waveOutOpen finds the device behind an identifier.
#include <memory>

#include "platform/wave/WaveDevice.h"

namespace wave {

// A new instance of the registered device, or of the local output for WAVE_MAPPER; null
// when no device has the identifier (or its provider refuses).
std::unique_ptr<Device> CreateWaveOutDevice(UINT deviceId);

}  // namespace wave
