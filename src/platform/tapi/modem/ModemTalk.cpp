#include "platform/tapi/modem/ModemTalk.h"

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
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!port_.Gone()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return reply;
    port_.Wait(left, false);
    inputs_.clear();
    stream_.Feed(port_.Read(), inputs_);
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const ModemInput& input = inputs_[i];
      Result result = input.kind == ModemInput::Kind::kLine ? ResultOf(input.line) : Result::kEcho;
      if (input.kind == ModemInput::Kind::kLine && IsFinal(result)) {
        reply.result = result;
        // What follows the result is the modem's own again.
        for (std::size_t j = i + 1; j < inputs_.size(); ++j) listener_(inputs_[j]);
        return reply;
      }
      if (result == Result::kInfo) reply.lines.push_back(input.line);
      // Caller ID and events reach the line also while it waits for a result.
      if (result != Result::kEcho || input.kind == ModemInput::Kind::kEvent) listener_(input);
    }
  }
  return reply;
}

void ModemTalk::Pump(std::chrono::milliseconds timeout, bool wantWrite) {
  if (timeout.count() > 0) port_.Wait(timeout, wantWrite);
  inputs_.clear();
  stream_.Feed(port_.Read(), inputs_);
  for (const ModemInput& input : inputs_) listener_(input);
}

}  // namespace modemline
