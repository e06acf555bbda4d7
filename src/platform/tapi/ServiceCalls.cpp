// The calls of the telephony service: what providers report of them, and the operations on
// them.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/tapi/LineRecords.h"
#include "platform/tapi/TelephonyService.h"

namespace tapi {
namespace {

bool IsKey(char key) {
  return (key >= '0' && key <= '9') || key == '*' || key == '#' || (key >= 'A' && key <= 'D');
}

DWORD TickCount() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::map<HCALL, TelephonyService::Call>::iterator TelephonyService::FindCall(size_t device,
                                                                             ProviderCallId id) {
  return std::find_if(calls_.begin(), calls_.end(), [&](const auto& entry) {
    return entry.second.device == device && entry.second.id == id;
  });
}

void TelephonyService::CallOffered(size_t device, HLINE line, ProviderCallId id) {
  std::lock_guard lock(mutex_);
  Device* open = OpenDevice(device, line);
  if (open == nullptr || FindCall(device, id) != calls_.end()) return;
  HCALL handle = nextCall_++;
  calls_.emplace(handle, Call{device, line, id, LINECALLSTATE_OFFERING});
  PostToOwner(*open, line, LINE_APPNEWCALL, 0, handle, LINECALLPRIVILEGE_OWNER);
  PostToOwner(*open, handle, LINE_CALLSTATE, LINECALLSTATE_OFFERING, 0, 0);
}

void TelephonyService::CallStateChanged(size_t device, HLINE line, ProviderCallId id, DWORD state) {
  if (state != LINECALLSTATE_CONNECTED && state != LINECALLSTATE_DISCONNECTED &&
      state != LINECALLSTATE_IDLE) {
    return;
  }
  std::lock_guard lock(mutex_);
  Device* open = OpenDevice(device, line);
  auto call = FindCall(device, id);
  if (open == nullptr || call == calls_.end() || call->second.state == LINECALLSTATE_IDLE) {
    return;
  }
  call->second.state = state;
  PostToOwner(*open, call->first, LINE_CALLSTATE, state, 0, 0);
}

void TelephonyService::DigitReceived(size_t device, HLINE line, ProviderCallId id, char key) {
  if (!IsKey(key)) return;
  std::lock_guard lock(mutex_);
  Device* open = OpenDevice(device, line);
  auto call = FindCall(device, id);
  if (open == nullptr || call == calls_.end()) return;
  if (!call->second.monitoringDigits || call->second.state == LINECALLSTATE_IDLE) return;
  KeyPace& keys = call->second.keys;
  if (!keys.Admit(KeyPace::Clock::now(), QueuedKeys(open->owner, call->first))) {
    if (keys.Dropped() == 1) {
      std::fprintf(stderr,
                   "telephony: %s: a call sends keys faster than a person presses them; "
                   "the excess is dropped\n",
                   LineName(device).c_str());
    }
    return;
  }
  PostToOwner(*open, call->first, LINE_MONITORDIGITS, static_cast<unsigned char>(key),
              LINEDIGITMODE_DTMF, TickCount());
}

std::size_t TelephonyService::QueuedKeys(HLINEAPP owner, HCALL call) const {
  auto session = sessions_.find(owner);
  if (session == sessions_.end()) return 0;
  return static_cast<std::size_t>(
      std::count_if(session->second.begin(), session->second.end(), [call](const LINEMESSAGE& m) {
        return m.dwMessageID == LINE_MONITORDIGITS && m.hDevice == call;
      }));
}

// A key of a call that is gone means nothing to the owner any more.
void TelephonyService::ForgetKeys(HLINEAPP owner, HCALL call) {
  auto session = sessions_.find(owner);
  if (session == sessions_.end()) return;
  std::erase_if(session->second, [call](const LINEMESSAGE& m) {
    return m.dwMessageID == LINE_MONITORDIGITS && m.hDevice == call;
  });
}

std::string TelephonyService::LineName(size_t device) const {
  const auto& section = devices_[device].section;
  return "line " + std::to_string(device) + " [" + (section ? section->name : "?") + "]";
}

LONG TelephonyService::Answer(HCALL handle) {
  CallTarget target;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    Call& call = it->second;
    if (call.state != LINECALLSTATE_OFFERING || call.answered) return LINEERR_INVALCALLSTATE;
    call.answered = true;
    target = {devices_[call.device].provider, call.id};
  }
  LONG result = target.provider->Answer(target.id);
  if (result != 0) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it != calls_.end()) it->second.answered = false;
  }
  return result;
}

LONG TelephonyService::Drop(HCALL handle) {
  CallTarget target;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    if (it->second.state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    target = {devices_[it->second.device].provider, it->second.id};
  }
  return target.provider->Drop(target.id);
}

LONG TelephonyService::Deallocate(HCALL handle) {
  CallTarget target;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    // We are always a call's only owner, and an owner alone may not let go of a live call.
    if (it->second.state != LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    const Device& device = devices_[it->second.device];
    target = {device.provider, it->second.id};
    ForgetKeys(device.owner, handle);
    if (unsigned dropped = it->second.keys.Dropped()) {
      std::fprintf(stderr, "telephony: %s: %u keys of the call were dropped\n",
                   LineName(it->second.device).c_str(), dropped);
    }
    calls_.erase(it);
  }
  target.provider->Release(target.id);
  return 0;
}

LONG TelephonyService::MonitorDigits(HCALL handle, DWORD digitModes) {
  CallTarget target;
  bool on = digitModes != 0;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    if (digitModes != 0 && digitModes != LINEDIGITMODE_DTMF) return LINEERR_INVALPARAM;
    if (it->second.state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    it->second.monitoringDigits = on;
    target = {devices_[it->second.device].provider, it->second.id};
  }
  target.provider->MonitorDigits(target.id, on);
  return 0;
}

LONG TelephonyService::GetCallInfo(HCALL handle, LINECALLINFO* record) {
  CallTarget target;
  CallFacts facts{};
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    if (record->dwTotalSize < sizeof(LINECALLINFO)) return LINEERR_STRUCTURETOOSMALL;
    target = {devices_[it->second.device].provider, it->second.id};
    facts = {it->second.line, static_cast<DWORD>(it->second.device)};
  }
  FillCallInfo(record, facts, target.provider->CallerID(target.id));
  return 0;
}

LONG TelephonyService::GetWaveOutId(HCALL handle, VARSTRING* record) {
  CallTarget target;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(handle);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    if (record->dwTotalSize < sizeof(VARSTRING)) return LINEERR_STRUCTURETOOSMALL;
    target = {devices_[it->second.device].provider, it->second.id};
  }
  std::optional<UINT> device = target.provider->WaveOutDevice(target.id);
  if (!device) return LINEERR_NODEVICE;
  FillDeviceId(record, *device);
  return 0;
}

}  // namespace tapi
