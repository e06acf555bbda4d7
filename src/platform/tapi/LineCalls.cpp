#include "platform/tapi/LineCalls.h"

namespace tapi {

LineCalls::Record* LineCalls::Find(ProviderCallId call) {
  auto it = calls_.find(call);
  return it == calls_.end() ? nullptr : &it->second;
}

std::optional<LineCalls::Record> LineCalls::Remove(ProviderCallId call) {
  auto it = calls_.find(call);
  if (it == calls_.end()) return std::nullopt;
  Record record = std::move(it->second);
  calls_.erase(it);
  return record;
}

std::string LineCalls::CallerID(ProviderCallId call) const {
  auto it = calls_.find(call);
  return it == calls_.end() ? std::string() : it->second.callerId;
}

std::optional<UINT> LineCalls::WaveOutDevice(ProviderCallId call) const {
  auto it = calls_.find(call);
  if (it == calls_.end()) return std::nullopt;
  return it->second.waveOutDevice;
}

bool LineCalls::Move(ProviderCallId call, State state) {
  auto it = calls_.find(call);
  if (it == calls_.end() || it->second.state == State::kIdle) return false;
  it->second.state = state;
  return true;
}

std::vector<UINT> LineCalls::EndAll() {
  std::vector<UINT> devices;
  for (auto& [id, record] : calls_) {
    record.state = State::kIdle;
    if (record.waveOutDevice) devices.push_back(*record.waveOutDevice);
    record.waveOutDevice.reset();
  }
  return devices;
}

}  // namespace tapi
