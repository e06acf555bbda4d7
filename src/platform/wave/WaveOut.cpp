// The waveOut operations: argument checks and the table of open devices. Handles are
// numbers, never addresses, so that a stale handle can only miss, never reach a newer open.
#include "platform/wave/WaveOut.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/wave/DeviceRegistry.h"
#include "platform/wave/FormatMapper.h"
#include "platform/wave/OpenDevice.h"

namespace {

constexpr DWORD kCallbackTypeMask = 0x00070000;
constexpr DWORD kCallbackNull = 0x00000000;

struct OpenDevices {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<wave::OpenDevice>> live;
  std::uintptr_t next = 1;
};

OpenDevices& TheOpenDevices() {
  static OpenDevices* devices = new OpenDevices;  // never destroyed: devices may close late
  return *devices;
}

std::shared_ptr<wave::OpenDevice> Find(HWAVEOUT hwo) {
  OpenDevices& devices = TheOpenDevices();
  std::lock_guard lock(devices.mutex);
  auto it = devices.live.find(reinterpret_cast<std::uintptr_t>(hwo));
  return it == devices.live.end() ? nullptr : it->second;
}

bool HeaderArgumentsValid(const WAVEHDR* pwh, UINT cbwh) {
  if (pwh == nullptr || cbwh != sizeof(WAVEHDR)) return false;
  return pwh->lpData != nullptr || pwh->dwBufferLength == 0;
}

// Runs `operation` on the open device behind `hwo`, after the checks every call shares.
template <typename Operation>
MMRESULT OnOpenDevice(HWAVEOUT hwo, Operation operation) {
  if (wave::InNoticeContext()) return WAVEOUT_ERR_WRONGCONTEXT;
  std::shared_ptr<wave::OpenDevice> device = Find(hwo);
  if (!device) return WAVEOUT_ERR_INVALHANDLE;
  return operation(*device);
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  if (wave::InNoticeContext()) return WAVEOUT_ERR_WRONGCONTEXT;
  if (phwo == nullptr || pwfx == nullptr) return WAVEOUT_ERR_INVALPARAM;
  DWORD callbackType = fdwOpen & kCallbackTypeMask;
  if ((fdwOpen & ~(kCallbackTypeMask | WAVE_MAPPED)) != 0) return WAVEOUT_ERR_INVALFLAG;
  if (callbackType != kCallbackNull && callbackType != CALLBACK_FUNCTION) {
    return WAVEOUT_ERR_INVALFLAG;
  }
  if (callbackType == CALLBACK_FUNCTION && dwCallback == 0) return WAVEOUT_ERR_INVALPARAM;
  WaveOutCallback callback =
      callbackType == CALLBACK_FUNCTION ? reinterpret_cast<WaveOutCallback>(dwCallback) : nullptr;

  std::unique_ptr<wave::Device> device = wave::CreateWaveOutDevice(uDeviceID);
  if (!device) return WAVEOUT_ERR_BADDEVICEID;
  std::unique_ptr<wave::FormatMapper> mapper =
      wave::FormatMapper::Create(*pwfx, device->Format(), (fdwOpen & WAVE_MAPPED) != 0);
  if (!mapper) return WAVEOUT_ERR_BADFORMAT;

  OpenDevices& devices = TheOpenDevices();
  std::lock_guard lock(devices.mutex);
  std::uintptr_t number = devices.next++;
  HWAVEOUT handle = reinterpret_cast<HWAVEOUT>(number);
  devices.live.emplace(
      number, std::make_shared<wave::OpenDevice>(handle, std::move(device), std::move(mapper),
                                                 callback, dwInstance));
  *phwo = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return OnOpenDevice(hwo, [&](wave::OpenDevice& device) {
    return HeaderArgumentsValid(pwh, cbwh) ? device.Prepare(pwh) : WAVEOUT_ERR_INVALPARAM;
  });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return OnOpenDevice(hwo, [&](wave::OpenDevice& device) {
    return HeaderArgumentsValid(pwh, cbwh) ? device.Unprepare(pwh) : WAVEOUT_ERR_INVALPARAM;
  });
}

// No device of ours has a volume control: each plays at its own volume.
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD) {
  return OnOpenDevice(hwo, [](wave::OpenDevice&) { return WAVEOUT_ERR_NOTSUPPORTED; });
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return OnOpenDevice(hwo, [&](wave::OpenDevice& device) {
    return HeaderArgumentsValid(pwh, cbwh) ? device.Write(pwh) : WAVEOUT_ERR_INVALPARAM;
  });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return OnOpenDevice(hwo, [](wave::OpenDevice& device) { return device.Reset(); });
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  return OnOpenDevice(hwo, [&](wave::OpenDevice& device) {
    MMRESULT result = device.Close();
    if (result == MMSYSERR_NOERROR) {
      OpenDevices& devices = TheOpenDevices();
      std::lock_guard lock(devices.mutex);
      devices.live.erase(reinterpret_cast<std::uintptr_t>(hwo));
    }
    return result;
  });
}
