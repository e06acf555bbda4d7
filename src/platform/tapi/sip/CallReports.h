#pragma once
// What the loop side of a SIP line tells the line, on the loop thread.
#include <optional>
#include <string>

#include "platform/BaseTypes.h"
#include "platform/tapi/LineProvider.h"

namespace sipline {

// What a call tells about itself.
class CallReports {
 public:
  virtual ~CallReports() = default;
  virtual void Ringing(tapi::ProviderCallId call) = 0;
  virtual void Connected(tapi::ProviderCallId call) = 0;
  // The caller hung up, cancelled, or stopped sending: disconnected, then idle.
  virtual void HungUp(tapi::ProviderCallId call) = 0;
  // This side ended the call (a drop, or a failure of its own): idle.
  virtual void Dropped(tapi::ProviderCallId call) = 0;
  virtual void Key(tapi::ProviderCallId call, char key) = 0;
};

// ... and what the line's stack adds: a new call.
class LineReports : public CallReports {
 public:
  virtual void Offered(tapi::ProviderCallId call, const std::string& callerId,
                       std::optional<UINT> waveOutDevice) = 0;
};

}  // namespace sipline
