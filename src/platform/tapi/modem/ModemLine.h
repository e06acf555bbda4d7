#pragma once
// A telephone line through a voice modem: the LineProvider the telephony service drives.
// Operations run on the callers' threads, keep what callers may ask for (caller ID, wave
// device, state) in a table of their own and leave requests for the line's thread, which
// alone talks to the modem. One call at a time, as on the telephone line itself.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tapi/LineCalls.h"
#include "platform/tapi/LineProvider.h"
#include "platform/tapi/audio/AudioPort.h"
#include "platform/tapi/modem/CallerIdReport.h"
#include "platform/tapi/modem/ModemConfig.h"
#include "platform/tapi/modem/ModemStartup.h"
#include "platform/tapi/modem/ModemTalk.h"
#include "platform/tapi/modem/SerialPort.h"
#include "platform/tapi/modem/VoiceSender.h"

namespace modemline {

class ModemLine : public tapi::LineProvider {
 public:
  explicit ModemLine(ModemLineConfig config);
  ~ModemLine() override;

  tapi::LineCapabilities Capabilities() const override;
  LONG Open(tapi::LineEvents* events) override;
  void Close() override;
  LONG Answer(tapi::ProviderCallId call) override;
  LONG Drop(tapi::ProviderCallId call) override;
  void Release(tapi::ProviderCallId call) override;
  std::string CallerID(tapi::ProviderCallId call) override;
  std::optional<UINT> WaveOutDevice(tapi::ProviderCallId call) override;

 private:
  using State = tapi::LineCalls::State;
  struct Request {
    enum class Kind { kAnswer, kDrop } kind;
    tapi::ProviderCallId call;
  };
  enum class Phase { kIdle, kOffered, kConnected };
  // Rings come every few seconds; after this long without one the caller has given up.
  static constexpr std::chrono::seconds kRingsGone{10};
  // The items of a caller-ID report follow each other at once; then the report is over.
  static constexpr std::chrono::milliseconds kCallerIdQuiet{300};
  struct Draining {
    tapi::ProviderCallId call;
    std::shared_ptr<callaudio::AudioPort> audio;
    AudioDrain drain;
  };

  // The rest runs on the line's thread (and, for the start-up, in Open before it starts).
  // kNoPort: the port is not there; kPortRefused: it is, and cannot be opened.
  enum class SetUpResult { kReady, kNoPort, kPortRefused, kNoModem };
  // Opens the port and sets the modem up; the reason in *error when it could not.
  SetUpResult SetUp(std::string* error);
  // Standard error's word that the line is ready.
  void SayReady() const;
  void Run();
  void OnInput(const ModemInput& input);
  void OnRing(Clock::time_point now);
  void OnCallerIdLine(Clock::time_point now);
  void FinishCallerId();
  void ReportRing();
  void HandleRequests();
  void AnswerCall();
  // The call ends: the transmission, the hook, then the report of the end.
  void EndCall(bool callerHungUp);
  // The port went with the call on it: nothing can be said to the modem.
  void LoseCall();
  void Transmit(Clock::time_point now);
  void StartTransmission(Clock::time_point now);
  void EndTransmission();
  void OnHook();
  void DrainEndedCalls(Clock::time_point now);
  void WatchCarrier();
  // After the port hung up: opens it again and sets the modem up anew, at once when only
  // the carrier went, else once the port is back. False when the line closes meanwhile.
  bool Restore(const std::string& why);
  // The next program on the modem expects it as it found it: out of voice class.
  void ResetModem();
  bool SetState(tapi::ProviderCallId call, State state);

  const ModemLineConfig config_;
  mutable std::mutex openMutex_;  // Open, Close and the model's probe, against each other
  mutable bool probed_ = false;
  SerialPort port_;
  ModemTalk talk_;
  ModemSetup setup_;
  tapi::LineEvents* events_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  // The line's thread's own.
  Phase phase_ = Phase::kIdle;
  tapi::ProviderCallId current_ = 0;
  std::shared_ptr<callaudio::AudioPort> audio_;
  CallerIdReport callerId_;
  bool callerIdComing_ = false;
  bool ringReported_ = false;
  Clock::time_point callerIdQuietAt_;
  Clock::time_point callerIdSince_;
  Clock::time_point lastRing_;
  Clock::time_point declinedUntil_;
  KeyPresses keys_;
  bool hungUp_ = false;
  bool carrierSeen_ = false;
  bool transmitting_ = false;
  bool transmitRefused_ = false;
  bool settingUp_ = false;  // what the modem says during a set-up is no call
  // What the modem said while it hung up: the next caller's ring and caller ID.
  bool endingCall_ = false;
  std::vector<ModemInput> held_;
  std::optional<VoiceSender> sender_;
  AudioDrain idleDrain_;
  std::vector<Draining> draining_;

  mutable std::mutex mutex_;
  bool open_ = false;
  bool away_ = false;          // the port went away; the line waits for it
  mutable std::string model_;  // from the last start-up, or the probe
  tapi::ProviderCallId nextCall_ = 1;
  tapi::LineCalls calls_;
  std::deque<Request> requests_;
};

}  // namespace modemline
