#include "platform/wave/CaptureDevice.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace wave {

struct CaptureState {
  DeviceFormat format;
  std::size_t periodFrames;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<CapturedPlayback> playbacks;
  std::vector<bool> runOpen;  // per playback: the last period came in full

  std::size_t Begin() {
    std::lock_guard lock(mutex);
    playbacks.push_back(CapturedPlayback{format, PlayoutClock::now(), {}, false});
    runOpen.push_back(false);
    changed.notify_all();
    return playbacks.size() - 1;
  }

  void Record(std::size_t index, const std::int16_t* samples, std::size_t got, std::size_t asked,
              PlayoutClock::time_point heardAt) {
    std::lock_guard lock(mutex);
    CapturedPlayback& playback = playbacks[index];
    if (got > 0) {
      if (!runOpen[index]) playback.runs.push_back(CapturedRun{heardAt, {}});
      std::vector<std::int16_t>& run = playback.runs.back().samples;
      run.insert(run.end(), samples, samples + got * format.channels);
      changed.notify_all();
    }
    runOpen[index] = got == asked;
  }

  void End(std::size_t index) {
    std::lock_guard lock(mutex);
    playbacks[index].stopped = true;
    changed.notify_all();
  }
};

namespace {

class CaptureSink : public Device {
 public:
  explicit CaptureSink(std::shared_ptr<CaptureState> state);
  ~CaptureSink() override { Stop(); }
  DeviceFormat Format() const override { return clock_.Format(); }
  void Start(PlayoutSource* source) override;
  void Stop() override;

 private:
  std::shared_ptr<CaptureState> state_;
  std::size_t playback_ = 0;
  bool playing_ = false;
  PacedDevice clock_;
};

}  // namespace

CaptureSink::CaptureSink(std::shared_ptr<CaptureState> state)
    : state_(std::move(state)),
      clock_(state_->format, state_->periodFrames,
             [this](const std::int16_t* samples, std::size_t got, std::size_t asked,
                    PlayoutClock::time_point heardAt) {
               state_->Record(playback_, samples, got, asked, heardAt);
             }) {}

void CaptureSink::Start(PlayoutSource* source) {
  Stop();
  playback_ = state_->Begin();
  playing_ = true;
  clock_.Start(source);
}

void CaptureSink::Stop() {
  clock_.Stop();
  if (!playing_) return;
  playing_ = false;
  state_->End(playback_);
}

std::vector<std::int16_t> CapturedPlayback::Samples() const {
  std::vector<std::int16_t> all;
  for (const CapturedRun& run : runs) all.insert(all.end(), run.samples.begin(), run.samples.end());
  return all;
}

std::size_t CapturedPlayback::Frames() const {
  std::size_t samples = 0;
  for (const CapturedRun& run : runs) samples += run.samples.size();
  return samples / format.channels;
}

std::size_t CapturedPlayback::Gaps() const { return runs.empty() ? 0 : runs.size() - 1; }

namespace {

PlayoutClock::time_point EndOf(const CapturedRun& run, DeviceFormat format) {
  auto frames = static_cast<std::int64_t>(run.samples.size() / format.channels);
  return run.heardAt + std::chrono::nanoseconds(frames * 1'000'000'000 / format.sampleRate);
}

}  // namespace

PlayoutClock::duration CapturedPlayback::LargestGap() const {
  PlayoutClock::duration largest{0};
  for (std::size_t i = 1; i < runs.size(); ++i) {
    largest = std::max(largest, runs[i].heardAt - EndOf(runs[i - 1], format));
  }
  return largest;
}

PlayoutClock::time_point CapturedPlayback::EndsAt() const {
  return runs.empty() ? startedAt : EndOf(runs.back(), format);
}

CaptureDevice::CaptureDevice(DeviceFormat format, std::size_t periodFrames)
    : state_(std::make_shared<CaptureState>()) {
  state_->format = format;
  state_->periodFrames = std::max<std::size_t>(periodFrames, 1);
}

DeviceFormat CaptureDevice::Format() const { return state_->format; }

DeviceFactory CaptureDevice::Factory() const {
  std::shared_ptr<CaptureState> state = state_;
  return [state]() -> std::unique_ptr<Device> { return std::make_unique<CaptureSink>(state); };
}

std::vector<CapturedPlayback> CaptureDevice::Playbacks() const {
  std::lock_guard lock(state_->mutex);
  return state_->playbacks;
}

bool CaptureDevice::WaitFor(const std::function<bool(const std::vector<CapturedPlayback>&)>& ready,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return ready(state_->playbacks); });
}

}  // namespace wave
