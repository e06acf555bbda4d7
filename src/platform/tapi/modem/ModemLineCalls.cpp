// The calls of a ModemLine, on the line's thread: rings and caller ID, answering, the
// call's audio, keys and the end of the call.
#include <cstdio>

#include "platform/tapi/Tapi.h"
#include "platform/tapi/modem/ModemLine.h"
#include "platform/wave/WaveDevice.h"

namespace modemline {

using std::chrono::milliseconds;
using std::chrono::seconds;

void ModemLine::OnInput(const ModemInput& input) {
  // Starting up, setting up again or closing: no call can be on the line.
  if (events_ == nullptr || settingUp_ || stop_) return;
  if (endingCall_) {
    held_.push_back(input);
    return;
  }
  Clock::time_point now = Clock::now();
  if (input.kind == ModemInput::Kind::kLine) {
    Result result = ResultOf(input.line);
    if (result == Result::kRing) {
      OnRing(now);
    } else if (result == Result::kNoCarrier) {
      if (phase_ == Phase::kConnected) hungUp_ = true;
    } else if (result == Result::kInfo && phase_ != Phase::kConnected &&
               callerId_.Take(input.line)) {
      OnCallerIdLine(now);
    }
    return;
  }
  Event event = EventOf(input.code);
  if (event == Event::kRing) {
    OnRing(now);
  } else if (phase_ == Phase::kConnected && !hungUp_) {
    if (event == Event::kHangUp) {
      hungUp_ = true;
    } else if (std::optional<char> key = keys_.Take(input.code)) {
      events_->DigitReceived(current_, *key);
    }
  }
}

void ModemLine::OnRing(Clock::time_point now) {
  if (phase_ == Phase::kConnected) return;
  if (now < declinedUntil_) {
    declinedUntil_ = now + kRingsGone;
    return;
  }
  lastRing_ = now;
  if (phase_ == Phase::kOffered) {
    ReportRing();
    return;
  }
  // A report from long before this ring belongs to no call of ours.
  if (!callerId_.Empty() && !callerIdComing_ && now - callerIdSince_ > kRingsGone) {
    callerId_ = CallerIdReport();
  }
  audio_ = std::make_shared<callaudio::AudioPort>();
  UINT device = wave::RegisterWaveOutDevice(
      [audio = audio_] { return std::make_unique<callaudio::CallWaveDevice>(audio); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = nextCall_++;
    calls_.Add(current_, {State::kOffered, "", device});
  }
  phase_ = Phase::kOffered;
  ringReported_ = false;
  hungUp_ = false;
  events_->CallOffered(current_);
  // The first ring waits for the caller ID, which comes before the second one.
  if (!setup_.callerId || (!callerId_.Empty() && !callerIdComing_)) ReportRing();
}

void ModemLine::OnCallerIdLine(Clock::time_point now) {
  if (!callerIdComing_) callerIdSince_ = now;
  callerIdComing_ = true;
  callerIdQuietAt_ = now + kCallerIdQuiet;
  if (callerId_.Complete()) FinishCallerId();
}

void ModemLine::FinishCallerId() {
  callerIdComing_ = false;
  if (phase_ == Phase::kOffered && !ringReported_) ReportRing();
}

void ModemLine::ReportRing() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tapi::LineCalls::Record* record = calls_.Find(current_);
    if (record == nullptr || record->state != State::kOffered) return;
    record->callerId = callerId_.CallerId();
  }
  ringReported_ = true;
  events_->Ringing();
}

void ModemLine::AnswerCall() {
  auto offHook = [](const Reply& reply) {
    return reply.result == Result::kOk || reply.result == Result::kVcon;
  };
  Reply reply = talk_.Command(config_.answer, seconds(5));
  // Some modems answer in voice with ATA alone.
  if (reply.result == Result::kError && config_.answer == ModemLineConfig().answer) {
    reply = talk_.Command("ATA", seconds(5));
  }
  phase_ = Phase::kConnected;
  keys_ = KeyPresses();
  carrierSeen_ = false;
  if (!offHook(reply)) {
    std::fprintf(stderr, "modem: %s: the modem does not go off-hook with %s\n",
                 config_.port.c_str(), config_.answer.c_str());
    EndCall(true);
    return;
  }
  // A modem may say both OK and VCON; the second is no result of what comes next.
  talk_.Pump(milliseconds(100));
  if (SetState(current_, State::kConnected)) {
    events_->CallStateChanged(current_, LINECALLSTATE_CONNECTED);
  }
}

void ModemLine::EndCall(bool callerHungUp) {
  tapi::ProviderCallId call = current_;
  if (call == 0) return;
  bool live = SetState(call, State::kIdle);
  if (callerHungUp && live) events_->CallStateChanged(call, LINECALLSTATE_DISCONNECTED);
  // The next caller's ring and caller ID may come while the modem hangs up: they wait for
  // the end of this call.
  endingCall_ = true;
  EndTransmission();
  if (phase_ == Phase::kConnected) OnHook();
  endingCall_ = false;
  if (audio_) {
    draining_.push_back({call, audio_, AudioDrain()});
    draining_.back().drain.Start(Clock::now());
  }
  audio_.reset();
  transmitRefused_ = false;
  hungUp_ = false;
  callerId_ = CallerIdReport();
  callerIdComing_ = false;
  current_ = 0;
  phase_ = Phase::kIdle;
  if (live) events_->CallStateChanged(call, LINECALLSTATE_IDLE);
  std::vector<ModemInput> held;
  held.swap(held_);
  for (const ModemInput& input : held) OnInput(input);
}

void ModemLine::LoseCall() {
  transmitting_ = false;
  sender_.reset();
  phase_ = Phase::kIdle;  // no hook to put down
  EndCall(true);
}

void ModemLine::Transmit(Clock::time_point now) {
  if (!audio_) return;
  bool playing = audio_->Playing();
  if (!transmitting_) {
    if (!playing) {
      transmitRefused_ = false;
      return;
    }
    if (!transmitRefused_) StartTransmission(now);
    if (!transmitting_) {
      idleDrain_.Tick(now, *audio_);
      return;
    }
  }
  if (!playing) {
    EndTransmission();
    return;
  }
  sender_->Tick(now, *audio_, port_.Unsent());
  sender_->Written(port_.WriteSome(sender_->Pending()));
}

void ModemLine::StartTransmission(Clock::time_point now) {
  Reply reply = talk_.Command("AT+VTX", seconds(3));
  // A late second result of going off-hook or of the last transmission is not the answer.
  for (int stray = 0; stray < 2 && (reply.result == Result::kOk || reply.result == Result::kVcon);
       ++stray) {
    reply = talk_.AwaitResult(seconds(3));
  }
  if (reply.result == Result::kConnect) {
    transmitting_ = true;
    sender_.emplace(*setup_.format.encoding);
    sender_->Start(Clock::now());
    return;
  }
  if (reply.result == Result::kNoCarrier) hungUp_ = true;
  std::fprintf(stderr, "modem: %s: the modem %s (AT+VTX); the caller hears nothing\n",
               config_.port.c_str(), reply.result ? "refuses to transmit" : "does not answer");
  transmitRefused_ = true;
  idleDrain_.Start(now);
}

void ModemLine::EndTransmission() {
  if (!transmitting_) return;
  transmitting_ = false;
  bool sent = port_.WriteAll(sender_->Pending(), seconds(1));
  sender_.reset();
  if (!sent || !talk_.Send(std::string{kDle, kEtx})) return;
  // The modem plays what it holds, then answers OK (VCON on some); after the caller's end
  // it may have left voice transmit mode by itself and answer nothing.
  Reply reply = talk_.AwaitResult(hungUp_ ? milliseconds(500) : milliseconds(3000));
  if (reply.result == Result::kNoCarrier) hungUp_ = true;
}

void ModemLine::OnHook() {
  if (talk_.Command("AT+VLS=0", seconds(3)).Ok() || talk_.Command("ATH", seconds(3)).Ok()) return;
  // The telephone line may still be off-hook, and busy for every other caller.
  std::fprintf(stderr, "modem: %s: the modem does not hang up (AT+VLS=0, ATH)\n",
               config_.port.c_str());
}

void ModemLine::DrainEndedCalls(Clock::time_point now) {
  for (Draining& entry : draining_) entry.drain.Tick(now, *entry.audio);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(draining_, [&](const Draining& entry) {
    return !calls_.Has(entry.call) && !entry.audio->HasOpenDevices();
  });
}

void ModemLine::WatchCarrier() {
  std::optional<bool> carrier = port_.CarrierDetect();
  if (!carrier) return;
  // In voice mode many modems never raise DCD; only a carrier that was there can be lost.
  if (*carrier) {
    carrierSeen_ = true;
  } else if (carrierSeen_) {
    hungUp_ = true;
  }
}

}  // namespace modemline
