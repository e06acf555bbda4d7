#pragma once
// The modem's small transmit buffer, drained at the sample rate: it keeps what the modem
// played, drops what did not fit (overflow) and notes every stretch it ran dry before the
// computer had ended the transmission (underrun: a gap in what the caller hears).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace modem {

using Clock = std::chrono::steady_clock;

struct Underrun {
  std::size_t atByte;  // how much had been played when it ran dry
  std::chrono::microseconds length;
};

class PlayoutBuffer {
 public:
  PlayoutBuffer(std::size_t capacity, double bytesPerSecond, Clock::time_point start);

  // Plays out up to `now`, then takes `bytes`; what does not fit is dropped.
  void Push(const std::vector<std::uint8_t>& bytes, Clock::time_point now);
  void Advance(Clock::time_point now);
  std::size_t Level() const { return level_; }
  std::size_t Capacity() const { return capacity_; }
  // The moment the buffered bytes will have been played.
  Clock::time_point DrainedAt(Clock::time_point now) const;

  const std::vector<std::uint8_t>& Accepted() const { return accepted_; }
  std::size_t OverflowBytes() const { return overflowBytes_; }
  const std::vector<Underrun>& Underruns() const { return underruns_; }

 private:
  std::size_t capacity_;
  double bytesPerSecond_;
  Clock::time_point clock_;  // played up to here
  double playedFraction_ = 0;
  std::size_t level_ = 0;
  bool started_ = false;
  bool dry_ = false;
  Clock::time_point dryAt_;
  std::vector<std::uint8_t> accepted_;
  std::size_t overflowBytes_ = 0;
  std::vector<Underrun> underruns_;
};

}  // namespace modem
