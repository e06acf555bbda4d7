#include "results/VoteRate.h"

#include <algorithm>
#include <limits>

namespace results {

void VoteRate::Start(Clock::time_point now) {
  started_ = true;
  start_ = now;
  lastMinute_ = 0;
  minutes_.assign(1, 0);
}

std::int64_t VoteRate::MinuteOf(Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::minutes>(now - start_).count();
}

void VoteRate::AdvanceTo(std::int64_t minute) {
  // After a long silence no minute kept holds a vote: no loop over every minute gone by.
  if (minute - lastMinute_ >= static_cast<std::int64_t>(kMinutesKept)) {
    minutes_.assign(kMinutesKept, 0);
    lastMinute_ = minute;
    return;
  }
  for (; lastMinute_ < minute; ++lastMinute_) {
    minutes_.push_back(0);
    if (minutes_.size() > kMinutesKept) minutes_.pop_front();
  }
}

void VoteRate::Add(Clock::time_point now, std::uint64_t entries) {
  if (!started_) Start(now);
  AdvanceTo(MinuteOf(now));
  std::uint64_t sum = minutes_.back() + entries;
  minutes_.back() = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::vector<std::uint32_t> VoteRate::History(Clock::time_point now) const {
  if (!started_) return {};
  std::vector<std::uint32_t> history(minutes_.begin(), minutes_.end());
  std::int64_t idle = std::max<std::int64_t>(0, MinuteOf(now) - lastMinute_);
  for (std::int64_t i = 0; i < idle && i < static_cast<std::int64_t>(kMinutesKept); ++i) {
    history.push_back(0);
  }
  if (history.size() > kMinutesKept) {
    history.erase(history.begin(), history.end() - kMinutesKept);
  }
  return history;
}

}  // namespace results
