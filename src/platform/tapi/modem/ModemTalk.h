#pragma once
// The conversation with the modem over its port: a command and its result, and everything
// the modem says on its own meanwhile (rings, caller ID, DLE events), which goes to the
// line as it arrives. Runs on the line's thread only.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/modem/ModemStream.h"
#include "platform/tapi/modem/SerialPort.h"

namespace modemline {

struct Reply {
  std::optional<Result> result;    // none: no final result in time, or the port has gone
  std::vector<std::string> lines;  // the lines of information before it
  bool Ok() const { return result == Result::kOk; }
};

class ModemTalk {
 public:
  using Listener = std::function<void(const ModemInput&)>;
  ModemTalk(SerialPort& port, Listener listener);

  // Sends `command` with its CR and waits up to `timeout` for its final result.
  Reply Command(const std::string& command, std::chrono::milliseconds timeout);
  // Sends `bytes` as they are (DLE codes, voice data); false when the port did not take them.
  bool Send(const std::string& bytes);
  // Waits up to `timeout` for a final result to something sent before.
  Reply AwaitResult(std::chrono::milliseconds timeout);
  // Reads what has come, waiting up to `timeout` for it (or, with `wantWrite`, for room to
  // write), and hands it to the listener.
  void Pump(std::chrono::milliseconds timeout, bool wantWrite = false);
  // Once `flag` is set, no wait for a result lasts longer than a moment.
  void HurryWhen(const std::atomic<bool>* flag) { hurry_ = flag; }
  SerialPort& Port() { return port_; }
  void Reset() {
    stream_.Reset();
    unread_.clear();
  }

 private:
  SerialPort& port_;
  Listener listener_;
  ModemStream stream_;
  std::vector<ModemInput> inputs_;
  // Read after a result, not yet handed on.
  std::deque<ModemInput> unread_;
  const std::atomic<bool>* hurry_ = nullptr;
  static constexpr std::chrono::milliseconds kHurried{500};
};

}  // namespace modemline
