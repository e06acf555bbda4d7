#pragma once
// Where a call's "wave/out" devices meet its RTP sender. The waveOut layer starts and stops
// playbacks on any thread; the sender pulls on the loop thread. A Stop waits for a pull in
// progress, so the layer may free its source as soon as Stop returns.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/wave/WaveDevice.h"

namespace callaudio {

class AudioPort {
 public:
  void Start(const void* device, wave::PlayoutSource* source);
  // Only the device that started the current playback ends it.
  void Stop(const void* device);
  // Up to `frames` frames of the current playback, 0 when none plays. *newPlayback is set
  // on the first pull of each playback.
  std::size_t Pull(std::int16_t* out, std::size_t frames, bool* newPlayback);
  // A playback has started and not stopped.
  bool Playing();

  void DeviceOpened() { ++openDevices_; }
  void DeviceClosed() { --openDevices_; }
  bool HasOpenDevices() const { return openDevices_.load() > 0; }

 private:
  std::mutex mutex_;
  const void* owner_ = nullptr;
  wave::PlayoutSource* source_ = nullptr;
  bool fresh_ = false;
  std::atomic<int> openDevices_{0};
};

// One waveOutOpen of a call's device.
class CallWaveDevice : public wave::Device {
 public:
  explicit CallWaveDevice(std::shared_ptr<AudioPort> port);
  ~CallWaveDevice() override;
  wave::DeviceFormat Format() const override { return {8000, 1}; }
  void Start(wave::PlayoutSource* source) override;
  void Stop() override;

 private:
  std::shared_ptr<AudioPort> port_;
};

}  // namespace callaudio
