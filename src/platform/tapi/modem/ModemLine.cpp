#include "platform/tapi/modem/ModemLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/tapi/Tapi.h"
#include "platform/wave/WaveDevice.h"

namespace modemline {

namespace {

// How often the thread looks at the line while nothing comes from the modem.
constexpr std::chrono::milliseconds kTick{20};
constexpr std::chrono::milliseconds kIdleTick{50};
// How often a line whose port has gone looks whether it is back.
constexpr std::chrono::seconds kPortLookup{1};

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
  stop_ = false;  // a line opened again takes its modem's time
  std::string error;
  SetUpResult result = SetUp(&error);
  if (result == SetUpResult::kNoPort || result == SetUpResult::kPortRefused) {
    std::fprintf(stderr, "modem: line \"%s\": %s cannot be opened: %s\n", config_.lineName.c_str(),
                 config_.port.c_str(), error.c_str());
    return LINEERR_NODEVICE;
  }
  if (result == SetUpResult::kNoModem) {
    std::fprintf(stderr, "%s; line \"%s\" cannot be opened\n", error.c_str(),
                 config_.lineName.c_str());
    return LINEERR_NODEVICE;
  }
  SayReady();
  phase_ = Phase::kIdle;
  current_ = 0;
  declinedUntil_ = Clock::time_point();
  held_.clear();
  events_ = events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    away_ = false;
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
  if (!open_ || away_) return LINEERR_OPERATIONFAILED;
  record->state = State::kAnswering;
  requests_.push_back({Request::Kind::kAnswer, call});
  return 0;
}

LONG ModemLine::Drop(tapi::ProviderCallId call) {
  std::lock_guard<std::mutex> lock(mutex_);
  tapi::LineCalls::Record* record = calls_.Find(call);
  if (record == nullptr) return LINEERR_INVALCALLHANDLE;
  if (record->state == State::kIdle) return LINEERR_INVALCALLSTATE;
  if (!open_ || away_) return LINEERR_OPERATIONFAILED;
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

ModemLine::SetUpResult ModemLine::SetUp(std::string* error) {
  if (int err = port_.Open(config_.port, config_.speed, config_.flow, error); err != 0) {
    return err == ENOENT || err == ENODEV || err == ENXIO ? SetUpResult::kNoPort
                                                          : SetUpResult::kPortRefused;
  }
  talk_.Reset();
  settingUp_ = true;
  std::optional<ModemSetup> setup = StartModem(talk_, config_, error);
  settingUp_ = false;
  if (!setup) {
    port_.Close();
    return SetUpResult::kNoModem;
  }
  setup_ = *setup;
  std::lock_guard<std::mutex> lock(mutex_);
  model_ = setup_.model;
  return SetUpResult::kReady;
}

void ModemLine::SayReady() const {
  std::fprintf(stderr, "modem: %s: %s ready, sending %s (AT+VSM=%d)\n", config_.port.c_str(),
               setup_.model.empty() ? "voice modem" : setup_.model.c_str(),
               EncodingName(*setup_.format.encoding), setup_.format.code);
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
    if (port_.Gone()) {
      std::string why = port_.GoneReason();
      LoseCall();
      port_.Close();
      if (!Restore(why)) break;
      continue;
    }
    bool busy = phase_ != Phase::kIdle || !draining_.empty();
    bool wantWrite = sender_ && !sender_->Pending().empty();
    talk_.Pump(busy ? kTick : kIdleTick, wantWrite);
  }
  if (current_ != 0) EndCall(false);
  ResetModem();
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

bool ModemLine::Restore(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    away_ = true;
  }
  // A lost carrier hangs the port up, which opens again at once.
  std::string error;
  SetUpResult result = SetUp(&error);
  if (result != SetUpResult::kReady) {
    std::fprintf(stderr,
                 "modem: line \"%s\": %s has gone (%s); the line waits for it and sets the "
                 "modem up again once it is back\n",
                 config_.lineName.c_str(), config_.port.c_str(), why.c_str());
    std::string said;
    Clock::time_point next = Clock::now() + kPortLookup;
    while (!stop_ && result != SetUpResult::kReady) {
      std::this_thread::sleep_for(kIdleTick);
      // The player of the call that was cut off still plays out, at the line's pace.
      DrainEndedCalls(Clock::now());
      if (Clock::now() < next) continue;
      next = Clock::now() + kPortLookup;
      result = SetUp(&error);
      // A port that is there, held by another program or with a modem not yet ready, is
      // worth a word, once.
      if (result == SetUpResult::kPortRefused || result == SetUpResult::kNoModem) {
        if (result == SetUpResult::kPortRefused) {
          error = "modem: line \"" + config_.lineName + "\": " + config_.port +
                  " cannot be opened: " + error;
        }
        if (error != said) std::fprintf(stderr, "%s; trying again\n", error.c_str());
        said = error;
      }
    }
    if (result == SetUpResult::kReady) {
      std::fprintf(stderr, "modem: line \"%s\": %s is back\n", config_.lineName.c_str(),
                   config_.port.c_str());
      SayReady();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  away_ = false;
  return result == SetUpResult::kReady;
}

void ModemLine::ResetModem() {
  if (!port_.IsOpen() || port_.Gone()) return;
  if (!talk_.Command("ATZ", std::chrono::seconds(2)).Ok()) {
    (void)talk_.Command("AT+FCLASS=0", std::chrono::seconds(2));
  }
}

}  // namespace modemline
