#include "platform/tapi/modem/ModemLine.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/tapi/Tapi.h"
#include "platform/wave/WaveDevice.h"

namespace modemline {

namespace {

// How often the thread looks at the line while nothing comes from the modem.
constexpr std::chrono::milliseconds kTick{20};
constexpr std::chrono::milliseconds kIdleTick{50};

}  // namespace

ModemLine::ModemLine(ModemLineConfig config)
    : config_(std::move(config)),
      talk_(port_, [this](const ModemInput& input) { OnInput(input); }) {
  talk_.HurryWhen(&stop_);
}

ModemLine::~ModemLine() { Close(); }

tapi::LineCapabilities ModemLine::Capabilities() const {
  // A port that is not there (a modem unplugged, a by-id link left behind) is named as such,
  // so that nobody picks a line that cannot open; it is asked again at the next listing.
  struct stat device {};
  const bool present = ::stat(config_.port.c_str(), &device) == 0;
  // A line listed before it was ever opened asks its modem once; never while the line opens.
  std::unique_lock<std::mutex> probeLock(openMutex_, std::try_to_lock);
  if (present && probeLock.owns_lock() && !probed_) {
    bool known;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      known = open_ || !model_.empty();
    }
    probed_ = true;
    if (!known) {
      std::string model = ProbeModel(config_);
      std::lock_guard<std::mutex> lock(mutex_);
      if (model_.empty()) model_ = model;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = "Voice modem " + (model_.empty() ? "" : model_ + " ") + "on " + config_.port;
  if (!present) text += " (not present)";
  return {config_.lineName, text, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE};
}

LONG ModemLine::Open(tapi::LineEvents* events) {
  std::lock_guard<std::mutex> openLock(openMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return LINEERR_INUSE;
  }
  std::string error;
  if (port_.Open(config_.port, config_.speed, config_.flow, &error) != 0) {
    std::fprintf(stderr, "modem: line \"%s\": %s cannot be opened: %s\n", config_.lineName.c_str(),
                 config_.port.c_str(), error.c_str());
    return LINEERR_NODEVICE;
  }
  talk_.Reset();
  std::optional<ModemSetup> setup = StartModem(talk_, config_, &error);
  if (!setup) {
    std::fprintf(stderr, "%s; line \"%s\" cannot be opened\n", error.c_str(),
                 config_.lineName.c_str());
    port_.Close();
    return LINEERR_NODEVICE;
  }
  setup_ = *setup;
  std::fprintf(stderr, "modem: %s: %s ready, sending %s (AT+VSM=%d)\n", config_.port.c_str(),
               setup_.model.empty() ? "voice modem" : setup_.model.c_str(),
               EncodingName(*setup_.format.encoding), setup_.format.code);
  phase_ = Phase::kIdle;
  current_ = 0;
  declinedUntil_ = Clock::time_point();
  reopenedAt_ = Clock::time_point();
  events_ = events;
  stop_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = setup_.model;
    open_ = true;
    lost_ = false;
    requests_.clear();
  }
  thread_ = std::thread([this] { Run(); });
  return 0;
}

void ModemLine::Close() {
  std::lock_guard<std::mutex> openLock(openMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return;
    open_ = false;
  }
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  port_.Close();
  events_ = nullptr;
  draining_.clear();
  std::vector<UINT> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices = calls_.EndAll();
  }
  for (UINT device : devices) wave::UnregisterWaveOutDevice(device);
}

LONG ModemLine::Answer(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  tapi::LineCalls::Record* record = calls_.Find(call);
  if (record == nullptr) return LINEERR_INVALCALLHANDLE;
  if (record->state != State::kOffered) return LINEERR_INVALCALLSTATE;
  if (!open_ || lost_) return LINEERR_OPERATIONFAILED;
  record->state = State::kAnswering;
  requests_.push_back({Request::Kind::kAnswer, call});
  return 0;
}

LONG ModemLine::Drop(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  tapi::LineCalls::Record* record = calls_.Find(call);
  if (record == nullptr) return LINEERR_INVALCALLHANDLE;
  if (record->state == State::kIdle) return LINEERR_INVALCALLSTATE;
  if (!open_ || lost_) return LINEERR_OPERATIONFAILED;
  requests_.push_back({Request::Kind::kDrop, call});
  return 0;
}

void ModemLine::Release(tapi::ProviderCallId call) {
  std::optional<UINT> device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<tapi::LineCalls::Record> record = calls_.Remove(call);
    if (!record) return;
    device = record->waveOutDevice;
    // A call forgotten while it is still up is hung up.
    if (open_) requests_.push_back({Request::Kind::kDrop, call});
  }
  if (device) wave::UnregisterWaveOutDevice(*device);
}

std::string ModemLine::CallerID(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.CallerID(call);
}

std::optional<UINT> ModemLine::WaveOutDevice(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.WaveOutDevice(call);
}

bool ModemLine::SetState(tapi::ProviderCallId call, State state) {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.Move(call, state);
}

void ModemLine::Run() {
  while (!stop_) {
    HandleRequests();
    Clock::time_point now = Clock::now();
    if (phase_ == Phase::kOffered && now - lastRing_ > kRingsGone) {
      // The caller gave up before the line answered.
      EndCall(true);
    }
    if (callerIdComing_ && now >= callerIdQuietAt_) FinishCallerId();
    if (phase_ == Phase::kConnected) {
      WatchCarrier();
      if (hungUp_) {
        EndCall(true);
      } else {
        Transmit(now);
      }
    }
    DrainEndedCalls(now);
    std::string why = port_.GoneReason();
    if (port_.Gone() && !Reopen()) {
      std::fprintf(stderr, "modem: line \"%s\": %s has gone (%s); the line is closed\n",
                   config_.lineName.c_str(), config_.port.c_str(), why.c_str());
      if (current_ != 0) {
        tapi::ProviderCallId call = current_;
        current_ = 0;
        phase_ = Phase::kIdle;
        if (SetState(call, State::kIdle)) events_->CallStateChanged(call, LINECALLSTATE_IDLE);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;
      }
      events_->LineClosed();
      return;
    }
    bool busy = phase_ != Phase::kIdle || !draining_.empty();
    bool wantWrite = sender_ && !sender_->Pending().empty();
    talk_.Pump(busy ? kTick : kIdleTick, wantWrite);
  }
  if (current_ != 0) EndCall(false);
}

void ModemLine::HandleRequests() {
  for (;;) {
    Request request;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.empty()) return;
      request = requests_.front();
      requests_.pop_front();
    }
    if (request.call != current_) continue;  // a call that has ended already
    if (request.kind == Request::Kind::kAnswer) {
      if (phase_ == Phase::kOffered) AnswerCall();
    } else {
      // A ringing line cannot refuse a call: the rest of its rings go unheard.
      if (phase_ == Phase::kOffered) declinedUntil_ = Clock::now() + kRingsGone;
      EndCall(false);
    }
  }
}

bool ModemLine::Reopen() {
  Clock::time_point now = Clock::now();
  // A port that hangs up again at once is no carrier loss: it is going.
  if (now - reopenedAt_ < std::chrono::seconds(2)) return false;
  reopenedAt_ = now;
  std::string error;
  port_.Close();
  if (port_.Open(config_.port, config_.speed, config_.flow, &error) != 0) return false;
  talk_.Reset();
  if (!Synchronize(talk_)) return false;
  // The carrier went: so did the call.
  if (current_ != 0) {
    transmitting_ = false;
    sender_.reset();
    EndCall(true);
  }
  return !port_.Gone();
}

}  // namespace modemline
