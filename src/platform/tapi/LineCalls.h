#pragma once
// The calls a line provider has offered and the service has not yet released: each one's
// state, caller ID and playback device. Not locked: the provider guards it with its own
// mutex, which also covers what it keeps beside the calls.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/BaseTypes.h"
#include "platform/tapi/LineProvider.h"

namespace tapi {

class LineCalls {
 public:
  enum class State { kOffered, kAnswering, kConnected, kIdle };
  struct Record {
    State state = State::kOffered;
    std::string callerId;
    std::optional<UINT> waveOutDevice;
  };

  void Add(ProviderCallId call, Record record) { calls_[call] = std::move(record); }
  // nullptr when the call is unknown.
  Record* Find(ProviderCallId call);
  bool Has(ProviderCallId call) const { return calls_.count(call) != 0; }
  // The call's record, taken out; nullopt when the call is unknown.
  std::optional<Record> Remove(ProviderCallId call);
  std::string CallerID(ProviderCallId call) const;
  std::optional<UINT> WaveOutDevice(ProviderCallId call) const;
  // Moves a live call to `state`; false when the call is unknown or already idle.
  bool Move(ProviderCallId call, State state);
  // The line closes: every call goes idle and gives up its playback device, returned here
  // for the provider to unregister outside its lock.
  std::vector<UINT> EndAll();

 private:
  std::map<ProviderCallId, Record> calls_;
};

}  // namespace tapi
