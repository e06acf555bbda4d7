#pragma once
// A wave output device for tests: it keeps every frame it pulls, with the time at which its
// clock would have played it. Register its factory like any call's device:
//   wave::CaptureDevice capture({8000, 1});
//   UINT id = wave::RegisterWaveOutDevice(capture.Factory());
//   ... waveOutOpen(&h, id, ...) ...
//   capture.Playbacks()  // one entry per playback (each open of the device that played)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/wave/PacedClock.h"
#include "platform/wave/WaveDevice.h"

namespace wave {

// Frames heard one after the other without a break.
struct CapturedRun {
  PlayoutClock::time_point heardAt;   // when the first frame would have been heard
  std::vector<std::int16_t> samples;  // interleaved
};

// What the device heard from one Start to its Stop.
struct CapturedPlayback {
  DeviceFormat format;
  PlayoutClock::time_point startedAt;
  // A new run begins wherever the device ran dry and then got audio again.
  std::vector<CapturedRun> runs;
  bool stopped = false;

  std::vector<std::int16_t> Samples() const;  // every run, in order
  std::size_t Frames() const;
  // Breaks inside the playback: the device ran dry and later played on.
  std::size_t Gaps() const;
  PlayoutClock::duration LargestGap() const;
  // When the last frame heard so far ends; startedAt while nothing was heard.
  PlayoutClock::time_point EndsAt() const;
};

struct CaptureState;

class CaptureDevice {
 public:
  // `periodFrames`: how many frames its clock pulls at each tick (160 at 8000 Hz is 20 ms,
  // as a telephone line's packets).
  explicit CaptureDevice(DeviceFormat format = {8000, 1}, std::size_t periodFrames = 160);

  DeviceFormat Format() const;
  // Makes one device per open, each recording here; it may outlive this object.
  DeviceFactory Factory() const;

  std::vector<CapturedPlayback> Playbacks() const;
  // Waits until `ready` holds for the playbacks; false when `timeout` ran out first.
  bool WaitFor(const std::function<bool(const std::vector<CapturedPlayback>&)>& ready,
               std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<CaptureState> state_;
};

}  // namespace wave
