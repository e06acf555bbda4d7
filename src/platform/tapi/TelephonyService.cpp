#include "platform/tapi/TelephonyService.h"

#include <chrono>
#include <cstdio>

#include "platform/tapi/LineRecords.h"
#include "platform/tapi/LinesFile.h"
#include "platform/tapi/ProviderRegistry.h"

namespace tapi {

inline constexpr DWORD kInfinite = 0xFFFFFFFF;

class TelephonyService::Events : public LineEvents {
 public:
  Events(TelephonyService* service, size_t device, HLINE line)
      : service_(service), device_(device), line_(line) {}
  void CallOffered(ProviderCallId call) override { service_->CallOffered(device_, line_, call); }
  void Ringing() override { service_->Ringing(device_, line_); }
  void CallStateChanged(ProviderCallId call, DWORD callState) override {
    service_->CallStateChanged(device_, line_, call, callState);
  }
  void DigitReceived(ProviderCallId call, char key) override {
    service_->DigitReceived(device_, line_, call, key);
  }
  void LineClosed() override { service_->LineClosed(device_, line_); }

 private:
  TelephonyService* service_;
  size_t device_;
  HLINE line_;
};

void SetLinesFile(std::string path) { TelephonyService::Instance().SetLinesFile(std::move(path)); }

void EndAllSessions() { TelephonyService::Instance().EndAllSessions(); }

TelephonyService& TelephonyService::Instance() {
  static TelephonyService* service = new TelephonyService;  // never destroyed: used during exit
  return *service;
}

void TelephonyService::SetLinesFile(std::string path) {
  std::lock_guard lock(mutex_);
  linesFile_ = std::move(path);
}

LONG TelephonyService::LoadDevices() {
  auto entries = ReadLinesFile(linesFile_.empty() ? DefaultLinesFilePath() : linesFile_);
  if (!entries) return LINEERR_INIFILECORRUPT;
  for (auto& entry : *entries) {
    Device device;
    device.section = std::move(entry);
    if (device.section) {
      const LineSection& section = *device.section;
      auto type = section.keys.find("type");
      if (type == section.keys.end() || type->second.empty()) {
        std::fprintf(stderr, "telephony: line %zu [%s] has no type\n", devices_.size(),
                     section.name.c_str());
      } else if (ProviderFactory factory = FindLineProviderType(type->second)) {
        device.provider = factory(section);
      } else {
        std::fprintf(stderr, "telephony: line %zu [%s] has the unknown type \"%s\"\n",
                     devices_.size(), section.name.c_str(), type->second.c_str());
      }
    }
    devices_.push_back(std::move(device));
  }
  return 0;
}

LONG TelephonyService::Initialize(DWORD* numDevices, HLINEAPP* app) {
  Lock lock(mutex_);
  if (sessions_.empty() && devices_.empty()) {
    if (LONG result = LoadDevices()) return result;
  }
  HLINEAPP handle = nextApp_++;
  sessions_[handle];
  *numDevices = static_cast<DWORD>(devices_.size());
  *app = handle;
  return 0;
}

LONG TelephonyService::Shutdown(HLINEAPP app) {
  Lock lock(mutex_);
  if (sessions_.erase(app) == 0) return LINEERR_INVALAPPHANDLE;
  changed_.notify_all();  // a lineGetMessage waiting on this session returns
  CloseLinesOf(lock, app);
  ReleaseUnusedDevices(lock);
  return 0;
}

void TelephonyService::EndAllSessions() {
  std::vector<HLINEAPP> apps;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [app, messages] : sessions_) apps.push_back(app);
  }
  for (HLINEAPP app : apps) Shutdown(app);
}

void TelephonyService::CloseLinesOf(Lock& lock, HLINEAPP app) {
  for (;;) {
    size_t index = 0;
    while (index < devices_.size() && devices_[index].owner != app) ++index;
    if (index == devices_.size()) return;
    if (devices_[index].changing) {
      changed_.wait(lock);
      continue;
    }
    CloseDevice(lock, index);
  }
}

void TelephonyService::CloseDevice(Lock& lock, size_t index) {
  Device& device = devices_[index];
  if (device.line != 0) lines_.erase(device.line);
  std::vector<ProviderCallId> calls;
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->second.device == index) {
      calls.push_back(it->second.id);
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  device.line = 0;
  device.owner = 0;
  device.lineStates = 0;
  device.lost = false;
  device.changing = true;
  std::shared_ptr<LineProvider> provider = device.provider;
  std::shared_ptr<Events> events = std::move(device.events);
  lock.unlock();
  provider->Close();
  for (ProviderCallId call : calls) provider->Release(call);
  events.reset();
  lock.lock();
  devices_[index].changing = false;
  changed_.notify_all();
}

void TelephonyService::ReleaseUnusedDevices(Lock& lock) {
  if (!sessions_.empty()) return;
  for (const Device& device : devices_) {
    if (device.changing) return;  // whoever finishes it finds the service in use again
  }
  std::vector<Device> unused = std::move(devices_);
  devices_.clear();
  lock.unlock();
  unused.clear();
  lock.lock();
}

LONG TelephonyService::NegotiateVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high,
                                        DWORD* version) {
  std::lock_guard lock(mutex_);
  if (sessions_.count(app) == 0) return LINEERR_INVALAPPHANDLE;
  if (device >= devices_.size()) return LINEERR_BADDEVICEID;
  if (!devices_[device].provider) return LINEERR_NODEVICE;
  if (low > TAPI_CURRENT_VERSION || high < TAPI_CURRENT_VERSION) {
    return LINEERR_INCOMPATIBLEAPIVERSION;
  }
  *version = TAPI_CURRENT_VERSION;
  return 0;
}

LONG TelephonyService::GetDevCaps(HLINEAPP app, DWORD device, DWORD version, LINEDEVCAPS* record) {
  std::shared_ptr<LineProvider> provider;
  {
    std::lock_guard lock(mutex_);
    if (sessions_.count(app) == 0) return LINEERR_INVALAPPHANDLE;
    if (device >= devices_.size()) return LINEERR_BADDEVICEID;
    provider = devices_[device].provider;
  }
  if (!provider) return LINEERR_NODEVICE;
  if (version != TAPI_CURRENT_VERSION) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (record->dwTotalSize < sizeof(LINEDEVCAPS)) return LINEERR_STRUCTURETOOSMALL;
  FillDevCaps(record, provider->Capabilities(), device);
  return 0;
}

LONG TelephonyService::Open(HLINEAPP app, DWORD device, DWORD version, DWORD callbackInstance,
                            DWORD privileges, DWORD mediaModes, HLINE* line) {
  std::shared_ptr<LineProvider> provider;
  {
    std::lock_guard lock(mutex_);
    if (sessions_.count(app) == 0) return LINEERR_INVALAPPHANDLE;
    if (device >= devices_.size()) return LINEERR_BADDEVICEID;
    if (version != TAPI_CURRENT_VERSION) return LINEERR_INCOMPATIBLEAPIVERSION;
    // One owner per line, and the owner takes every call: that is all this service offers.
    if (privileges != LINECALLPRIVILEGE_OWNER) return LINEERR_INVALPRIVILEGE;
    provider = devices_[device].provider;
    if (!provider) {
      const auto& section = devices_[device].section;
      std::fprintf(stderr,
                   "telephony: line %u [%s] cannot be opened: lines.ini makes no line of it\n",
                   device, section ? section->name.c_str() : "?");
      return LINEERR_NODEVICE;
    }
  }
  DWORD supported = provider->Capabilities().mediaModes;
  if (mediaModes == 0 || (mediaModes & ~supported) != 0) return LINEERR_INVALMEDIAMODE;

  Lock lock(mutex_);
  for (;;) {
    if (sessions_.count(app) == 0) return LINEERR_INVALAPPHANDLE;
    if (devices_[device].changing) {
      changed_.wait(lock);
    } else if (devices_[device].lost) {
      CloseDevice(lock, device);
    } else {
      break;
    }
  }
  if (devices_[device].owner != 0) return LINEERR_INUSE;
  HLINE handle = nextLine_++;
  Device& reserved = devices_[device];
  reserved.owner = app;
  reserved.line = handle;
  reserved.callbackInstance = callbackInstance;
  reserved.changing = true;
  reserved.events = std::make_shared<Events>(this, device, handle);
  lines_[handle] = device;
  Events* events = reserved.events.get();
  lock.unlock();
  LONG result = provider->Open(events);
  lock.lock();
  Device& opened = devices_[device];
  opened.changing = false;
  if (result != 0) {
    lines_.erase(handle);
    std::erase_if(calls_, [&](const auto& entry) { return entry.second.line == handle; });
    opened.line = 0;
    opened.owner = 0;
    opened.events.reset();
  }
  changed_.notify_all();
  if (result == 0) *line = handle;
  return result;
}

LONG TelephonyService::Close(HLINE line) {
  Lock lock(mutex_);
  for (;;) {
    auto it = lines_.find(line);
    if (it == lines_.end()) return LINEERR_INVALLINEHANDLE;
    size_t device = it->second;
    if (!devices_[device].changing) {
      CloseDevice(lock, device);
      return 0;
    }
    changed_.wait(lock);
  }
}

LONG TelephonyService::SetStatusMessages(HLINE line, DWORD lineStates) {
  std::lock_guard lock(mutex_);
  auto it = lines_.find(line);
  if (it == lines_.end()) return LINEERR_INVALLINEHANDLE;
  devices_[it->second].lineStates = lineStates;
  return 0;
}

LONG TelephonyService::GetMessage(HLINEAPP app, LINEMESSAGE* message, DWORD timeout) {
  Lock lock(mutex_);
  auto ready = [&] {
    auto it = sessions_.find(app);
    return it == sessions_.end() || !it->second.empty();
  };
  if (timeout == kInfinite) {
    changed_.wait(lock, ready);
  } else if (timeout != 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(timeout), ready);
  }
  auto it = sessions_.find(app);
  if (it == sessions_.end()) return LINEERR_INVALAPPHANDLE;
  if (it->second.empty()) return LINEERR_OPERATIONFAILED;
  *message = it->second.front();
  it->second.pop_front();
  return 0;
}

TelephonyService::Device* TelephonyService::OpenDevice(size_t device, HLINE line) {
  if (device >= devices_.size() || devices_[device].line != line || line == 0) return nullptr;
  return &devices_[device];
}

void TelephonyService::Post(HLINEAPP owner, const LINEMESSAGE& message) {
  auto it = sessions_.find(owner);
  if (it == sessions_.end()) return;
  it->second.push_back(message);
  changed_.notify_all();
}

void TelephonyService::PostToOwner(const Device& device, DWORD hDevice, DWORD messageId,
                                   DWORD param1, DWORD param2, DWORD param3) {
  Post(device.owner,
       LINEMESSAGE{hDevice, messageId, device.callbackInstance, param1, param2, param3});
}

void TelephonyService::Ringing(size_t device, HLINE line) {
  std::lock_guard lock(mutex_);
  Device* open = OpenDevice(device, line);
  if (open == nullptr || (open->lineStates & LINEDEVSTATE_RINGING) == 0) return;
  PostToOwner(*open, line, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0, 0);
}

void TelephonyService::LineClosed(size_t device, HLINE line) {
  std::lock_guard lock(mutex_);
  Device* open = OpenDevice(device, line);
  if (open == nullptr) return;
  PostToOwner(*open, line, LINE_CLOSE, 0, 0, 0);
  // The handle goes at once; the calls stay, idle, until the owner releases them.
  lines_.erase(line);
  open->line = 0;
  open->lost = true;
  for (auto& [handle, call] : calls_) {
    if (call.device == device) call.state = LINECALLSTATE_IDLE;
  }
}

}  // namespace tapi
