#pragma once
// A LineEvents that keeps every report, for tests that drive a SIP line as the telephony
// service would.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi/LineProvider.h"
#include "platform/tapi/Tapi.h"

namespace sipline {

struct LineEvent {
  enum Kind { kOffered, kRinging, kState, kDigit, kClosed } kind;
  tapi::ProviderCallId call = 0;
  DWORD state = 0;
  char key = 0;
};

class LineEventLog : public tapi::LineEvents {
 public:
  void CallOffered(tapi::ProviderCallId call) override { Add({LineEvent::kOffered, call}); }
  void Ringing() override { Add({LineEvent::kRinging}); }
  void CallStateChanged(tapi::ProviderCallId call, DWORD state) override {
    Add({LineEvent::kState, call, state});
  }
  void DigitReceived(tapi::ProviderCallId call, char key) override {
    Add({LineEvent::kDigit, call, 0, key});
  }
  void LineClosed() override { Add({LineEvent::kClosed}); }

  std::vector<LineEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool WaitFor(const std::function<bool(const std::vector<LineEvent>&)>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(events_); });
  }
  // The call of the n-th offer (from 0), once it came.
  tapi::ProviderCallId WaitForOffer(size_t n = 0) const {
    tapi::ProviderCallId call = 0;
    WaitFor([&](const std::vector<LineEvent>& events) {
      size_t seen = 0;
      for (const LineEvent& e : events) {
        if (e.kind == LineEvent::kOffered && seen++ == n) call = e.call;
      }
      return call != 0;
    });
    return call;
  }
  bool WaitForState(tapi::ProviderCallId call, DWORD state,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return WaitFor([&](const std::vector<LineEvent>& events) { return Has(events, call, state); },
                   timeout);
  }
  static bool Has(const std::vector<LineEvent>& events, tapi::ProviderCallId call, DWORD state) {
    for (const LineEvent& e : events) {
      if (e.kind == LineEvent::kState && e.call == call && e.state == state) return true;
    }
    return false;
  }
  std::string Keys(tapi::ProviderCallId call) const { return KeysIn(Events(), call); }
  static std::string KeysIn(const std::vector<LineEvent>& events, tapi::ProviderCallId call) {
    std::string keys;
    for (const LineEvent& e : events) {
      if (e.kind == LineEvent::kDigit && e.call == call) keys += e.key;
    }
    return keys;
  }
  // Waits until the call's keys are at least `count`.
  bool WaitForKeys(tapi::ProviderCallId call, size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return WaitFor(
        [&](const std::vector<LineEvent>& events) { return KeysIn(events, call).size() >= count; },
        timeout);
  }
  size_t Count(LineEvent::Kind kind) const {
    size_t n = 0;
    for (const LineEvent& e : Events()) n += e.kind == kind;
    return n;
  }
  // The call states reported for `call`, in order.
  std::vector<DWORD> States(tapi::ProviderCallId call) const {
    std::vector<DWORD> states;
    for (const LineEvent& e : Events()) {
      if (e.kind == LineEvent::kState && e.call == call) states.push_back(e.state);
    }
    return states;
  }

 private:
  void Add(LineEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LineEvent> events_;
};

}  // namespace sipline
