#include "platform/tapi/audio/AudioPort.h"

namespace callaudio {

void AudioPort::Start(const void* device, wave::PlayoutSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = device;
  source_ = source;
  fresh_ = true;
}

void AudioPort::Stop(const void* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != device) return;
  owner_ = nullptr;
  source_ = nullptr;
}

std::size_t AudioPort::Pull(std::int16_t* out, std::size_t frames, bool* newPlayback) {
  std::lock_guard<std::mutex> lock(mutex_);
  *newPlayback = false;
  if (source_ == nullptr) return 0;
  std::size_t got = source_->Pull(out, frames);
  if (got > 0 && fresh_) {
    *newPlayback = true;
    fresh_ = false;
  }
  return got;
}

bool AudioPort::Playing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_ != nullptr;
}

CallWaveDevice::CallWaveDevice(std::shared_ptr<AudioPort> port) : port_(std::move(port)) {
  port_->DeviceOpened();
}

CallWaveDevice::~CallWaveDevice() {
  port_->Stop(this);
  port_->DeviceClosed();
}

void CallWaveDevice::Start(wave::PlayoutSource* source) { port_->Start(this, source); }

void CallWaveDevice::Stop() { port_->Stop(this); }

}  // namespace callaudio
