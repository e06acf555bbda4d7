#pragma once
// Turns the bytes of the blocks written to one open device into the device's own frames:
// decoding, down-mixing and resampling. The resampler runs on across blocks, so blocks that
// follow each other join without a seam.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wave/WaveDevice.h"
#include "platform/wave/WaveFormat.h"
#include "platform/wave/WaveOut.h"

struct SpeexResamplerState_;

namespace wave {

class FormatMapper {
 public:
  // Null when `format` (with its cbSize extra bytes) cannot be converted to `device`.
  // Without `mapped` only the device's own format, 16-bit PCM at its rate and channel
  // count, is taken.
  static std::unique_ptr<FormatMapper> Create(const WAVEFORMATEX& format, DeviceFormat device,
                                              bool mapped);
  FormatMapper(const FormatMapper&) = delete;
  FormatMapper& operator=(const FormatMapper&) = delete;
  ~FormatMapper();

  // Appends the device frames for `bytes` more bytes of the stream. A frame split between
  // two blocks is completed by the next one.
  void Convert(const BYTE* data, std::size_t bytes, std::vector<std::int16_t>& out);
  // True while the resampler holds input that has not come out yet.
  bool HasTail() const;
  // Appends what the resampler still holds, so that the stream comes out at its full
  // length; the next Convert starts a new stream.
  void Drain(std::vector<std::int16_t>& out);
  // Forgets what is held: a split frame and the resampler's memory.
  void Reset();

 private:
  FormatMapper(SourceFormat source, DeviceFormat device);
  void DecodeFrame(const BYTE* frame);
  void Emit(std::vector<std::int16_t>& out);
  void Resample(const float* in, std::size_t frames);
  void AppendDeviceFrames(const float* frames, std::size_t count, std::vector<std::int16_t>& out);
  std::uint64_t ExpectedOutput() const;

  SourceFormat source_;
  DeviceFormat device_;
  bool mixDown_;  // the channel counts differ: mix to mono, then spread
  std::uint16_t workChannels_;
  SpeexResamplerState_* resampler_ = nullptr;  // none when the rates agree
  bool restart_ = false;
  std::uint64_t streamInput_ = 0;   // frames given to the resampler since it (re)started
  std::uint64_t streamOutput_ = 0;  // frames it has given back since then
  std::vector<BYTE> splitFrame_;
  std::vector<float> decoded_;
  std::vector<float> resampled_;
};

}  // namespace wave
