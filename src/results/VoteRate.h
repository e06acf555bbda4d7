#pragma once
// Pool entries per minute as the follower sees them arrive: the pool line carries no time
// of its own, so the minute is the one in which the follower read it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace results {

class VoteRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMinutesKept = 60;

  void Start(Clock::time_point now);
  void Add(Clock::time_point now, std::uint64_t entries);
  // The minutes from the oldest kept to the one running at `now`; empty before Start.
  std::vector<std::uint32_t> History(Clock::time_point now) const;

 private:
  std::int64_t MinuteOf(Clock::time_point now) const;
  void AdvanceTo(std::int64_t minute);

  bool started_ = false;
  Clock::time_point start_;
  std::int64_t lastMinute_ = 0;  // the minute of minutes_.back()
  std::deque<std::uint32_t> minutes_;
};

}  // namespace results
