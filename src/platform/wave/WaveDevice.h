#pragma once
// What a wave output device is to the waveOut layer: an endpoint with a clock of its own
// that pulls 16-bit PCM in its own format at its own pace. The waveOut layer converts the
// caller's blocks to that format and tells the caller when a block has been taken.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/BaseTypes.h"

namespace wave {

struct DeviceFormat {
  std::uint32_t sampleRate;  // frames per second
  std::uint16_t channels;    // interleaved signed 16-bit samples
};

// Handed to a started device; thread-safe.
class PlayoutSource {
 public:
  virtual ~PlayoutSource() = default;
  // Copies up to `frames` frames of what is queued; returns how many, 0 when nothing is.
  // Never blocks. The device calls it as its clock asks for audio.
  virtual std::size_t Pull(std::int16_t* out, std::size_t frames) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual DeviceFormat Format() const = 0;
  // One playback: from Start the device pulls from `source` in real time; after Stop
  // returns it never touches `source` again. Each Start is a new playback (a new talkspurt).
  virtual void Start(PlayoutSource* source) = 0;
  virtual void Stop() = 0;
};

using DeviceFactory = std::function<std::unique_ptr<Device>()>;

// Providers register the output devices of their calls here; the identifier is what
// waveOutOpen takes. WAVE_MAPPER is never handed out.
UINT RegisterWaveOutDevice(DeviceFactory factory);
// Devices already open keep playing until closed; new opens of the identifier fail.
void UnregisterWaveOutDevice(UINT deviceId);

}  // namespace wave
