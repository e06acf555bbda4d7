#include "platform/tapi/modem/VoiceSender.h"

#include <algorithm>
#include <cmath>

#include "platform/tapi/modem/ModemStream.h"

namespace modemline {
namespace {

constexpr double kLeadFrames = kSampleRate * kModemLead.count() / 1000.0;

double FramesBetween(Clock::time_point from, Clock::time_point to) {
  return to <= from ? 0.0 : std::chrono::duration<double>(to - from).count() * kSampleRate;
}

}  // namespace

void AudioDrain::Tick(Clock::time_point now, callaudio::AudioPort& audio) {
  // A thread that was held up takes at most a second at once.
  double due = FramesBetween(last_, now);
  if (due > kSampleRate) {
    last_ = now - std::chrono::seconds(1);
    due = kSampleRate;
  }
  auto frames = static_cast<std::size_t>(due);
  if (frames == 0) return;
  // The fraction of a frame left over counts towards the next tick.
  last_ += std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / kSampleRate));
  pcm_.resize(frames);
  bool newPlayback = false;
  (void)audio.Pull(pcm_.data(), frames, &newPlayback);
}

void VoiceSender::Start(Clock::time_point now) {
  last_ = now;
  credit_ = kLeadFrames;
  pending_.clear();
}

void VoiceSender::Tick(Clock::time_point now, callaudio::AudioPort& audio,
                       std::size_t portBacklog) {
  credit_ = std::min(credit_ + FramesBetween(last_, now), kLeadFrames);
  last_ = std::max(last_, now);
  if (!pending_.empty() ||
      portBacklog > static_cast<std::size_t>(kLeadFrames) * BytesPerSample(encoding_)) {
    return;
  }
  auto frames = static_cast<std::size_t>(std::floor(credit_));
  if (frames == 0) return;
  credit_ -= static_cast<double>(frames);
  pcm_.assign(frames, 0);
  bool newPlayback = false;
  (void)audio.Pull(pcm_.data(), frames, &newPlayback);
  encoded_.clear();
  Encode(encoding_, pcm_.data(), frames, encoded_);
  AppendShielded(encoded_.data(), encoded_.size(), pending_);
}

}  // namespace modemline
