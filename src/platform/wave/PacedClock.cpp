#include "platform/wave/PacedClock.h"

#include <vector>

namespace wave {

void StopSignal::Request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  cv_.notify_all();
}

void StopSignal::Clear() {
  std::lock_guard lock(mutex_);
  requested_ = false;
}

bool StopSignal::SleepUntil(PlayoutClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_until(lock, deadline, [&] { return requested_; });
}

bool StopSignal::Requested() {
  std::lock_guard lock(mutex_);
  return requested_;
}

void RunPacedClock(PlayoutSource& source, DeviceFormat format, std::size_t periodFrames,
                   StopSignal& stop, const PeriodConsumer& consume) {
  std::vector<std::int16_t> period(periodFrames * format.channels);
  const PlayoutClock::time_point start = PlayoutClock::now();
  for (std::uint64_t tick = 0;; ++tick) {
    // From the start, not from the last tick, so that rounding never adds up to drift.
    std::uint64_t frames = tick * periodFrames;
    std::uint64_t nanoseconds = frames / format.sampleRate * 1'000'000'000ull +
                                frames % format.sampleRate * 1'000'000'000ull / format.sampleRate;
    PlayoutClock::time_point due = start + std::chrono::nanoseconds(nanoseconds);
    if (!stop.SleepUntil(due)) return;
    std::size_t got = source.Pull(period.data(), periodFrames);
    consume(period.data(), got, periodFrames, due);
  }
}

PacedDevice::PacedDevice(DeviceFormat format, std::size_t periodFrames, PeriodConsumer consume)
    : format_(format), periodFrames_(periodFrames), consume_(std::move(consume)) {}

PacedDevice::~PacedDevice() { Stop(); }

void PacedDevice::Start(PlayoutSource* source) {
  Stop();
  stop_.Clear();
  thread_ = std::thread(
      [this, source] { RunPacedClock(*source, format_, periodFrames_, stop_, consume_); });
}

void PacedDevice::Stop() {
  if (!thread_.joinable()) return;
  stop_.Request();
  thread_.join();
}

}  // namespace wave
