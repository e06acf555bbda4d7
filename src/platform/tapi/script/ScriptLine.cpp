#include "platform/tapi/script/ScriptLine.h"

#include <cstdio>
#include <vector>

namespace tapi::script {
namespace {

struct Lines {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<ScriptLine>> byName;
};

Lines& TheLines() {
  static Lines* lines = new Lines;  // never destroyed: lines may be listed during exit
  return *lines;
}

// What the service holds: the test keeps the line itself.
class SharedLine : public LineProvider {
 public:
  explicit SharedLine(std::shared_ptr<ScriptLine> line) : line_(std::move(line)) {}
  LineCapabilities Capabilities() const override { return line_->Capabilities(); }
  LONG Open(LineEvents* events) override { return line_->Open(events); }
  void Close() override { line_->Close(); }
  LONG Answer(ProviderCallId call) override { return line_->Answer(call); }
  LONG Drop(ProviderCallId call) override { return line_->Drop(call); }
  void Release(ProviderCallId call) override { line_->Release(call); }
  std::string CallerID(ProviderCallId call) override { return line_->CallerID(call); }
  std::optional<UINT> WaveOutDevice(ProviderCallId call) override {
    return line_->WaveOutDevice(call);
  }
  void MonitorDigits(ProviderCallId call, bool on) override { line_->MonitorDigits(call, on); }

 private:
  std::shared_ptr<ScriptLine> line_;
};

}  // namespace

std::shared_ptr<ScriptLine> ScriptLine::Create(const std::string& name, wave::DeviceFactory waveOut,
                                               LineCapabilities capabilities) {
  std::shared_ptr<ScriptLine> line(new ScriptLine(name, std::move(waveOut), capabilities));
  Lines& lines = TheLines();
  std::lock_guard lock(lines.mutex);
  lines.byName[name] = line;
  return line;
}

ScriptLine::ScriptLine(std::string name, wave::DeviceFactory waveOut, LineCapabilities capabilities)
    : name_(std::move(name)), waveOut_(std::move(waveOut)), capabilities_(capabilities) {}

ScriptLine::~ScriptLine() {
  {
    Lines& lines = TheLines();
    std::lock_guard lock(lines.mutex);
    auto it = lines.byName.find(name_);
    if (it != lines.byName.end() && it->second.expired()) lines.byName.erase(it);
  }
  for (auto& [id, call] : calls_) {
    if (auto device = TakeDevice(call)) wave::UnregisterWaveOutDevice(*device);
  }
}

void ScriptLine::SetOpenResult(LONG result) {
  std::lock_guard lock(mutex_);
  openResult_ = result;
}

void ScriptLine::SetIdleOnDrop(bool idle) {
  std::lock_guard lock(mutex_);
  idleOnDrop_ = idle;
}

void ScriptLine::Report(const std::function<void(LineEvents&)>& report) {
  std::lock_guard reporting(reportMutex_);
  LineEvents* events;
  {
    std::lock_guard lock(mutex_);
    events = events_;
  }
  if (events != nullptr) report(*events);
}

ProviderCallId ScriptLine::Offer(const std::string& callerId) {
  ProviderCallId id;
  {
    std::lock_guard lock(mutex_);
    if (events_ == nullptr) return 0;
    id = nextCall_++;
  }
  Call call;
  call.trace.callerId = callerId;
  if (waveOut_) {
    call.trace.waveOutDevice = wave::RegisterWaveOutDevice(waveOut_);
    call.deviceRegistered = true;
  }
  {
    std::lock_guard lock(mutex_);
    calls_.emplace(id, call);
  }
  changed_.notify_all();
  Report([&](LineEvents& events) { events.CallOffered(id); });
  return id;
}

void ScriptLine::Ring() {
  Report([](LineEvents& events) { events.Ringing(); });
}

void ScriptLine::Press(ProviderCallId call, const std::string& keys) {
  for (char key : keys) Report([&](LineEvents& events) { events.DigitReceived(call, key); });
}

void ScriptLine::ChangeState(ProviderCallId call, DWORD state) {
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end() || it->second.trace.state == LINECALLSTATE_IDLE) return;
    it->second.trace.state = state;
  }
  changed_.notify_all();
  Report([&](LineEvents& events) { events.CallStateChanged(call, state); });
}

void ScriptLine::HangUp(ProviderCallId call) { ChangeState(call, LINECALLSTATE_DISCONNECTED); }

void ScriptLine::ReportIdle(ProviderCallId call) { ChangeState(call, LINECALLSTATE_IDLE); }

void ScriptLine::Lose() {
  std::lock_guard reporting(reportMutex_);
  LineEvents* events;
  {
    std::lock_guard lock(mutex_);
    events = events_;
    events_ = nullptr;
  }
  if (events != nullptr) events->LineClosed();
}

bool ScriptLine::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int ScriptLine::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

CallTrace ScriptLine::Trace(ProviderCallId call) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? CallTrace{} : it->second.trace;
}

bool ScriptLine::WaitFor(ProviderCallId call,
                         const std::function<bool(const CallTrace&)>& condition,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = calls_.find(call);
    return it != calls_.end() && condition(it->second.trace);
  });
}

bool ScriptLine::WaitUntilOpen(bool open, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ == open; });
}

LineCapabilities ScriptLine::Capabilities() const { return capabilities_; }

LONG ScriptLine::Open(LineEvents* events) {
  {
    std::lock_guard lock(mutex_);
    if (openResult_ != 0) return openResult_;
    events_ = events;
    open_ = true;
    ++opens_;
  }
  changed_.notify_all();
  return 0;
}

void ScriptLine::Close() {
  std::lock_guard reporting(reportMutex_);
  std::vector<UINT> devices;
  {
    std::lock_guard lock(mutex_);
    events_ = nullptr;
    open_ = false;
    for (auto& [id, call] : calls_) {
      call.trace.state = LINECALLSTATE_IDLE;
      if (auto device = TakeDevice(call)) devices.push_back(*device);
    }
  }
  for (UINT device : devices) wave::UnregisterWaveOutDevice(device);
  changed_.notify_all();
}

LONG ScriptLine::Answer(ProviderCallId call) {
  bool connect;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    ++it->second.trace.answers;
    connect = it->second.trace.state == LINECALLSTATE_OFFERING;
  }
  changed_.notify_all();
  if (connect) ChangeState(call, LINECALLSTATE_CONNECTED);
  return 0;
}

LONG ScriptLine::Drop(ProviderCallId call) {
  bool idle;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return LINEERR_INVALCALLHANDLE;
    ++it->second.trace.drops;
    idle = idleOnDrop_;
  }
  changed_.notify_all();
  if (idle) ChangeState(call, LINECALLSTATE_IDLE);
  return 0;
}

void ScriptLine::Release(ProviderCallId call) {
  std::optional<UINT> device;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return;
    it->second.trace.released = true;
    device = TakeDevice(it->second);
  }
  if (device) wave::UnregisterWaveOutDevice(*device);
  changed_.notify_all();
}

std::string ScriptLine::CallerID(ProviderCallId call) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? std::string() : it->second.trace.callerId;
}

std::optional<UINT> ScriptLine::WaveOutDevice(ProviderCallId call) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end() || !it->second.deviceRegistered) return std::nullopt;
  return it->second.trace.waveOutDevice;
}

void ScriptLine::MonitorDigits(ProviderCallId call, bool on) {
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return;
    it->second.trace.monitoringDigits = on;
  }
  changed_.notify_all();
}

std::optional<UINT> ScriptLine::TakeDevice(Call& call) {
  if (!call.deviceRegistered) return std::nullopt;
  call.deviceRegistered = false;
  return call.trace.waveOutDevice;
}

void RegisterScriptLineProvider() {
  RegisterLineProviderType(
      "script", [](const LineSection& section) -> std::unique_ptr<LineProvider> {
        auto key = section.keys.find("line");
        std::string name = key == section.keys.end() ? std::string() : key->second;
        std::shared_ptr<ScriptLine> line;
        {
          Lines& lines = TheLines();
          std::lock_guard lock(lines.mutex);
          auto it = lines.byName.find(name);
          if (it != lines.byName.end()) line = it->second.lock();
        }
        if (!line) {
          std::fprintf(stderr, "telephony: [%s]: no script line named \"%s\"\n",
                       section.name.c_str(), name.c_str());
          return nullptr;
        }
        return std::make_unique<SharedLine>(std::move(line));
      });
}

}  // namespace tapi::script
