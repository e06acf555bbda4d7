#include "platform/tapi/sip/SipLine.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/tapi/Tapi.h"
#include "platform/tapi/sip/SipStack.h"
#include "platform/wave/WaveDevice.h"

namespace sipline {

SipLine::SipLine(SipLineConfig config) : config_(std::move(config)) {}

SipLine::~SipLine() { Close(); }

tapi::LineCapabilities SipLine::Capabilities() const {
  return {config_.lineName, config_.ProviderText(),
          LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE};
}

LONG SipLine::Open(tapi::LineEvents* events) {
  std::lock_guard<std::mutex> openLock(openMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return LINEERR_INUSE;
  }
  events_ = events;
  int err = loop_.Start(
      [this] {
        stack_ = std::make_unique<SipStack>(config_, static_cast<LineReports*>(this));
        int result = stack_->Start();
        if (result != 0) stack_.reset();
        return result;
      },
      [this] {
        stack_.reset();
        // The loop ended without a Close: the line is gone.
        bool lost;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          lost = open_;
        }
        if (lost) events_->LineClosed();
      });
  if (err != 0) {
    events_ = nullptr;
    return LINEERR_NODEVICE;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  return 0;
}

void SipLine::Close() {
  std::lock_guard<std::mutex> openLock(openMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return;
    open_ = false;
  }
  // A loop that has ended by itself has freed its stack already.
  while (loop_.Running() && !loop_.Post([this] {
    if (stack_) stack_->Shutdown();
  })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loop_.Join();
  events_ = nullptr;
  std::vector<UINT> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices = calls_.EndAll();
  }
  for (UINT device : devices) wave::UnregisterWaveOutDevice(device);
}

bool SipLine::PostToStack(std::function<void(SipStack&)> command) {
  return loop_.Post([this, command = std::move(command)] {
    if (stack_) command(*stack_);
  });
}

LONG SipLine::Answer(tapi::ProviderCallId call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tapi::LineCalls::Record* record = calls_.Find(call);
    if (record == nullptr) return LINEERR_INVALCALLHANDLE;
    if (record->state != State::kOffered) return LINEERR_INVALCALLSTATE;
    record->state = State::kAnswering;
  }
  if (!PostToStack([call](SipStack& stack) { stack.Answer(call); })) {
    std::lock_guard<std::mutex> lock(mutex_);
    tapi::LineCalls::Record* record = calls_.Find(call);
    if (record != nullptr && record->state == State::kAnswering) record->state = State::kOffered;
    return LINEERR_OPERATIONFAILED;
  }
  return 0;
}

LONG SipLine::Drop(tapi::ProviderCallId call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tapi::LineCalls::Record* record = calls_.Find(call);
    if (record == nullptr) return LINEERR_INVALCALLHANDLE;
    if (record->state == State::kIdle) return LINEERR_INVALCALLSTATE;
  }
  if (!PostToStack([call](SipStack& stack) { stack.Drop(call); })) return LINEERR_OPERATIONFAILED;
  return 0;
}

void SipLine::Release(tapi::ProviderCallId call) {
  std::optional<UINT> device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<tapi::LineCalls::Record> record = calls_.Remove(call);
    if (!record) return;
    device = record->waveOutDevice;
  }
  if (device) wave::UnregisterWaveOutDevice(*device);
  (void)PostToStack([call](SipStack& stack) { stack.Release(call); });
}

void SipLine::MonitorDigits(tapi::ProviderCallId call, bool on) {
  (void)PostToStack([call, on](SipStack& stack) { stack.MonitorKeys(call, on); });
}

std::string SipLine::CallerID(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.CallerID(call);
}

std::optional<UINT> SipLine::WaveOutDevice(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.WaveOutDevice(call);
}

bool SipLine::Move(tapi::ProviderCallId call, State state) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_ && calls_.Move(call, state);
}

void SipLine::Offered(tapi::ProviderCallId call, const std::string& callerId,
                      std::optional<UINT> waveOutDevice) {
  bool open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_;
    if (open) calls_.Add(call, {State::kOffered, callerId, waveOutDevice});
  }
  if (open) {
    events_->CallOffered(call);
  } else if (waveOutDevice) {
    // Closing already: the call ends with the line, unseen.
    wave::UnregisterWaveOutDevice(*waveOutDevice);
  }
}

void SipLine::Ringing(tapi::ProviderCallId call) {
  bool offered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const tapi::LineCalls::Record* record = calls_.Find(call);
    offered = open_ && record != nullptr && record->state == State::kOffered;
  }
  if (offered) events_->Ringing();
}

void SipLine::Connected(tapi::ProviderCallId call) {
  if (Move(call, State::kConnected)) events_->CallStateChanged(call, LINECALLSTATE_CONNECTED);
}

void SipLine::HungUp(tapi::ProviderCallId call) {
  if (!Move(call, State::kIdle)) return;
  events_->CallStateChanged(call, LINECALLSTATE_DISCONNECTED);
  events_->CallStateChanged(call, LINECALLSTATE_IDLE);
}

void SipLine::Dropped(tapi::ProviderCallId call) {
  if (Move(call, State::kIdle)) events_->CallStateChanged(call, LINECALLSTATE_IDLE);
}

void SipLine::Key(tapi::ProviderCallId call, char key) {
  bool live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const tapi::LineCalls::Record* record = calls_.Find(call);
    live = open_ && record != nullptr && record->state != State::kIdle;
  }
  if (live) events_->DigitReceived(call, key);
}

}  // namespace sipline
