#include "platform/wave/FormatMapper.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

namespace wave {
namespace {

constexpr int kResamplerQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;

std::int16_t ToInt16(float value) {
  float scaled = value * 32768.0f;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

bool IsDeviceFormat(const WAVEFORMATEX& format, DeviceFormat device) {
  return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
         format.nChannels == device.channels && format.nSamplesPerSec == device.sampleRate;
}

}  // namespace

std::unique_ptr<FormatMapper> FormatMapper::Create(const WAVEFORMATEX& format, DeviceFormat device,
                                                   bool mapped) {
  if (device.channels == 0 || device.sampleRate == 0) return nullptr;
  if (!mapped && !IsDeviceFormat(format, device)) return nullptr;
  std::optional<SourceFormat> source = ReadSourceFormat(format);
  if (!source) return nullptr;
  std::unique_ptr<FormatMapper> mapper(new FormatMapper(*source, device));
  if (source->sampleRate != device.sampleRate) {
    int error = 0;
    mapper->resampler_ = speex_resampler_init(mapper->workChannels_, source->sampleRate,
                                              device.sampleRate, kResamplerQuality, &error);
    if (mapper->resampler_ == nullptr) return nullptr;
    speex_resampler_skip_zeros(mapper->resampler_);
  }
  return mapper;
}

FormatMapper::FormatMapper(SourceFormat source, DeviceFormat device)
    : source_(source),
      device_(device),
      mixDown_(source.channels != device.channels),
      workChannels_(mixDown_ ? std::uint16_t{1} : device.channels) {}

FormatMapper::~FormatMapper() {
  if (resampler_ != nullptr) speex_resampler_destroy(resampler_);
}

void FormatMapper::Convert(const BYTE* data, std::size_t bytes, std::vector<std::int16_t>& out) {
  const std::size_t frameBytes = source_.FrameBytes();
  decoded_.clear();
  if (!splitFrame_.empty()) {
    std::size_t take = std::min(frameBytes - splitFrame_.size(), bytes);
    splitFrame_.insert(splitFrame_.end(), data, data + take);
    data += take;
    bytes -= take;
    if (splitFrame_.size() == frameBytes) {
      DecodeFrame(splitFrame_.data());
      splitFrame_.clear();
    }
  }
  for (; bytes >= frameBytes; data += frameBytes, bytes -= frameBytes) DecodeFrame(data);
  splitFrame_.insert(splitFrame_.end(), data, data + bytes);
  Emit(out);
}

void FormatMapper::DecodeFrame(const BYTE* frame) {
  if (!mixDown_) {
    for (std::uint16_t c = 0; c < source_.channels; ++c) {
      decoded_.push_back(DecodeSample(source_.encoding, frame + c * source_.bytesPerSample));
    }
    return;
  }
  float sum = 0.0f;
  for (std::uint16_t c = 0; c < source_.channels; ++c) {
    sum += DecodeSample(source_.encoding, frame + c * source_.bytesPerSample);
  }
  decoded_.push_back(sum / static_cast<float>(source_.channels));
}

void FormatMapper::Emit(std::vector<std::int16_t>& out) {
  std::size_t frames = decoded_.size() / workChannels_;
  if (resampler_ == nullptr) {
    AppendDeviceFrames(decoded_.data(), frames, out);
    return;
  }
  if (frames == 0) return;
  if (restart_) {
    speex_resampler_reset_mem(resampler_);
    speex_resampler_skip_zeros(resampler_);
    streamInput_ = streamOutput_ = 0;
    restart_ = false;
  }
  streamInput_ += frames;
  Resample(decoded_.data(), frames);
  AppendDeviceFrames(resampled_.data(), resampled_.size() / workChannels_, out);
}

void FormatMapper::Resample(const float* in, std::size_t frames) {
  resampled_.clear();
  std::size_t room = static_cast<std::size_t>(static_cast<std::uint64_t>(frames) *
                                              device_.sampleRate / source_.sampleRate) +
                     64;
  std::vector<float> chunk(room * workChannels_);
  while (frames > 0) {
    spx_uint32_t inLength = static_cast<spx_uint32_t>(std::min<std::size_t>(frames, 1u << 20));
    spx_uint32_t outLength = static_cast<spx_uint32_t>(room);
    speex_resampler_process_interleaved_float(resampler_, in, &inLength, chunk.data(), &outLength);
    resampled_.insert(resampled_.end(), chunk.begin(), chunk.begin() + outLength * workChannels_);
    if (inLength == 0 && outLength == 0) break;
    in += static_cast<std::size_t>(inLength) * workChannels_;
    frames -= inLength;
  }
  streamOutput_ += resampled_.size() / workChannels_;
}

std::uint64_t FormatMapper::ExpectedOutput() const {
  return streamInput_ * device_.sampleRate / source_.sampleRate;
}

bool FormatMapper::HasTail() const {
  return resampler_ != nullptr && !restart_ && streamOutput_ < ExpectedOutput();
}

void FormatMapper::Drain(std::vector<std::int16_t>& out) {
  if (!HasTail()) return;
  std::uint64_t owed = ExpectedOutput() - streamOutput_;
  std::vector<float> silence(
      static_cast<std::size_t>(speex_resampler_get_input_latency(resampler_) + 1) * workChannels_);
  std::vector<float> tail;
  // Each round of silence pushes the filter's delay out; two rounds always suffice.
  for (int round = 0; round < 4 && tail.size() / workChannels_ < owed; ++round) {
    Resample(silence.data(), silence.size() / workChannels_);
    tail.insert(tail.end(), resampled_.begin(), resampled_.end());
  }
  std::size_t frames = std::min<std::size_t>(tail.size() / workChannels_, owed);
  AppendDeviceFrames(tail.data(), frames, out);
  restart_ = true;
}

void FormatMapper::Reset() {
  splitFrame_.clear();
  if (resampler_ != nullptr) restart_ = true;
}

void FormatMapper::AppendDeviceFrames(const float* frames, std::size_t count,
                                      std::vector<std::int16_t>& out) {
  out.reserve(out.size() + count * device_.channels);
  for (std::size_t f = 0; f < count; ++f) {
    const float* frame = frames + f * workChannels_;
    for (std::uint16_t c = 0; c < device_.channels; ++c) {
      out.push_back(ToInt16(mixDown_ ? frame[0] : frame[c]));
    }
  }
}

}  // namespace wave
