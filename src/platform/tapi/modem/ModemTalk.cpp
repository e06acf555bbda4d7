#include "platform/tapi/modem/ModemTalk.h"

#include <algorithm>

namespace modemline {

using Clock = std::chrono::steady_clock;

ModemTalk::ModemTalk(SerialPort& port, Listener listener)
    : port_(port), listener_(std::move(listener)) {}

Reply ModemTalk::Command(const std::string& command, std::chrono::milliseconds timeout) {
  // What came before the command is not its reply.
  Pump(std::chrono::milliseconds(0));
  if (!Send(command + "\r")) return {};
  return AwaitResult(timeout);
}

bool ModemTalk::Send(const std::string& bytes) {
  return port_.WriteAll(bytes, std::chrono::seconds(2));
}

Reply ModemTalk::AwaitResult(std::chrono::milliseconds timeout) {
  Reply reply;
  const Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + timeout;
  for (;;) {
    if (unread_.empty()) {
      if (port_.Gone()) return reply;
      // A line that is closing gives a modem that has hung a moment, not the whole time.
      if (hurry_ != nullptr && hurry_->load()) deadline = std::min(deadline, start + kHurried);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return reply;
      port_.Wait(std::min(left, kHurried), false);
      inputs_.clear();
      stream_.Feed(port_.Read(), inputs_);
      unread_.assign(inputs_.begin(), inputs_.end());
    }
    while (!unread_.empty()) {
      ModemInput input = std::move(unread_.front());
      unread_.pop_front();
      Result result = input.kind == ModemInput::Kind::kLine ? ResultOf(input.line) : Result::kEcho;
      if (input.kind == ModemInput::Kind::kLine && IsFinal(result)) {
        // What came with the result in the same read may be the result of what the line
        // awaits next (VCON, then CONNECT): it stays for that, or for the next pump.
        reply.result = result;
        return reply;
      }
      if (result == Result::kInfo) reply.lines.push_back(input.line);
      // Caller ID and events reach the line also while it waits for a result.
      if (result != Result::kEcho || input.kind == ModemInput::Kind::kEvent) listener_(input);
    }
  }
}

void ModemTalk::Pump(std::chrono::milliseconds timeout, bool wantWrite) {
  while (!unread_.empty()) {
    ModemInput input = std::move(unread_.front());
    unread_.pop_front();
    listener_(input);
  }
  if (timeout.count() > 0) port_.Wait(timeout, wantWrite);
  inputs_.clear();
  stream_.Feed(port_.Read(), inputs_);
  for (const ModemInput& input : inputs_) listener_(input);
}

}  // namespace modemline
