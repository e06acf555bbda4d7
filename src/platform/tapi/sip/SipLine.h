#pragma once
// A telephone line made of SIP: the LineProvider the telephony service drives. Operations
// run on the callers' threads, keep what callers may ask for (caller ID, wave device,
// state) in a table of their own, and hand everything else to the line's loop thread.
#include <memory>
#include <mutex>

#include "platform/tapi/LineCalls.h"
#include "platform/tapi/LineProvider.h"
#include "platform/tapi/sip/CallReports.h"
#include "platform/tapi/sip/ReLoop.h"
#include "platform/tapi/sip/SipConfig.h"

namespace sipline {

class SipStack;

class SipLine : public tapi::LineProvider, private LineReports {
 public:
  explicit SipLine(SipLineConfig config);
  ~SipLine() override;

  tapi::LineCapabilities Capabilities() const override;
  LONG Open(tapi::LineEvents* events) override;
  void Close() override;
  LONG Answer(tapi::ProviderCallId call) override;
  LONG Drop(tapi::ProviderCallId call) override;
  void Release(tapi::ProviderCallId call) override;
  void MonitorDigits(tapi::ProviderCallId call, bool on) override;
  std::string CallerID(tapi::ProviderCallId call) override;
  std::optional<UINT> WaveOutDevice(tapi::ProviderCallId call) override;

 private:
  using State = tapi::LineCalls::State;

  // LineReports, on the loop thread.
  void Offered(tapi::ProviderCallId call, const std::string& callerId,
               std::optional<UINT> waveOutDevice) override;
  void Ringing(tapi::ProviderCallId call) override;
  void Connected(tapi::ProviderCallId call) override;
  void HungUp(tapi::ProviderCallId call) override;
  void Dropped(tapi::ProviderCallId call) override;
  void Key(tapi::ProviderCallId call, char key) override;

  // Moves a live call to `state`; false when the call is unknown or already idle.
  bool Move(tapi::ProviderCallId call, State state);
  bool PostToStack(std::function<void(SipStack&)> command);

  const SipLineConfig config_;
  std::mutex openMutex_;  // Open and Close, against each other
  ReLoop loop_;
  std::unique_ptr<SipStack> stack_;  // made, used and freed on the loop thread
  tapi::LineEvents* events_ = nullptr;

  mutable std::mutex mutex_;
  bool open_ = false;
  tapi::LineCalls calls_;
};

}  // namespace sipline
