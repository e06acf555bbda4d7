#include "PlayoutBuffer.h"

#include <algorithm>

namespace modem {

PlayoutBuffer::PlayoutBuffer(std::size_t capacity, double bytesPerSecond, Clock::time_point start)
    : capacity_(capacity), bytesPerSecond_(bytesPerSecond), clock_(start) {}

void PlayoutBuffer::Advance(Clock::time_point now) {
  if (now <= clock_) return;
  double due =
      std::chrono::duration<double>(now - clock_).count() * bytesPerSecond_ + playedFraction_;
  auto whole = static_cast<std::size_t>(due);
  if (started_ && !dry_ && whole >= level_) {
    // The moment the last buffered byte went out.
    double left = static_cast<double>(level_) - playedFraction_;
    dryAt_ = clock_ + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(std::max(0.0, left) / bytesPerSecond_));
    dry_ = true;
  }
  if (whole >= level_) {
    level_ = 0;
    playedFraction_ = 0;
  } else {
    level_ -= whole;
    playedFraction_ = due - static_cast<double>(whole);
  }
  clock_ = now;
}

void PlayoutBuffer::Push(const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  Advance(now);
  if (dry_) {
    underruns_.push_back(
        {accepted_.size(), std::chrono::duration_cast<std::chrono::microseconds>(now - dryAt_)});
    dry_ = false;
  }
  started_ = true;
  std::size_t room = capacity_ - level_;
  std::size_t taken = std::min(room, bytes.size());
  accepted_.insert(accepted_.end(), bytes.begin(), bytes.begin() + static_cast<long>(taken));
  level_ += taken;
  overflowBytes_ += bytes.size() - taken;
}

Clock::time_point PlayoutBuffer::DrainedAt(Clock::time_point now) const {
  double left = static_cast<double>(level_) - playedFraction_;
  return std::max(now, clock_) + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(left / bytesPerSecond_));
}

}  // namespace modem
