#pragma once
// The keys of one call that may wait for the line's owner: what a person can press. A caller
// who sends a flood of presses (a replay key thousands of times) would otherwise fill the
// owner's queue, which it empties at its own pace, one message a turn, and keep the line from
// the next caller long after hanging up.
#include <chrono>
#include <cstddef>

namespace tapi {

class KeyPace {
 public:
  using Clock = std::chrono::steady_clock;
  // The fastest a person keys is about ten presses a second; a short queue takes the burst of
  // a few quick presses while the owner is busy with other messages.
  static constexpr double kPressesPerSecond = 10;
  static constexpr double kBurst = 8;
  static constexpr std::size_t kQueued = 8;

  // Whether a press at `now` is passed on while `queued` presses of the call still wait;
  // a press that is not is counted as dropped.
  bool Admit(Clock::time_point now, std::size_t queued);
  unsigned Dropped() const { return dropped_; }

 private:
  double tokens_ = kBurst;
  Clock::time_point last_{};
  bool started_ = false;
  unsigned dropped_ = 0;
};

}  // namespace tapi
