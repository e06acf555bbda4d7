#pragma once
// Audio for a call's device whose every frame the test knows: a 440 Hz tone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/wave/WaveDevice.h"

namespace sipline {

class TestSource : public wave::PlayoutSource {
 public:
  explicit TestSource(std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
      double t = static_cast<double>(i) / 8000;
      samples_.push_back(static_cast<std::int16_t>(8000.0 * std::sin(2 * M_PI * 440 * t)));
    }
  }
  std::size_t Pull(std::int16_t* out, std::size_t frames) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = std::min(frames, samples_.size() - position_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), n, out);
    position_ += n;
    return n;
  }
  bool Drained() {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_ == samples_.size();
  }
  const std::vector<std::int16_t>& Samples() const { return samples_; }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::size_t position_ = 0;
};

}  // namespace sipline
