#pragma once
// The clock of a device that has no hardware of its own (the silent sink, the capture
// device): it pulls one period at each tick of an ideal clock that starts with the
// playback, so what it pulls is taken at the pace at which it would be heard.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/wave/WaveDevice.h"

namespace wave {

using PlayoutClock = std::chrono::steady_clock;

// A stop request that a sleeping device thread wakes up for.
class StopSignal {
 public:
  void Request();
  void Clear();
  // False when the stop was requested before `deadline`.
  bool SleepUntil(PlayoutClock::time_point deadline);
  bool Requested();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
};

// What a paced device does with each period: `samples` holds `got` frames of the `asked`,
// which the clock plays starting at `heardAt`; a short period ran dry.
using PeriodConsumer = std::function<void(const std::int16_t* samples, std::size_t got,
                                          std::size_t asked, PlayoutClock::time_point heardAt)>;

// Runs the clock on the calling thread until `stop` is requested. A late wake-up pulls the
// periods it missed at once: the ideal clock never falls behind.
void RunPacedClock(PlayoutSource& source, DeviceFormat format, std::size_t periodFrames,
                   StopSignal& stop, const PeriodConsumer& consume);

// A device driven by the paced clock on a thread of its own.
class PacedDevice : public Device {
 public:
  PacedDevice(DeviceFormat format, std::size_t periodFrames, PeriodConsumer consume);
  ~PacedDevice() override;
  DeviceFormat Format() const override { return format_; }
  void Start(PlayoutSource* source) override;
  void Stop() override;

 private:
  DeviceFormat format_;
  std::size_t periodFrames_;
  PeriodConsumer consume_;
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace wave
