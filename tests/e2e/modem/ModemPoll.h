#pragma once
// `quorvane --console` on a type=modem line whose port is the emulator's pty: what a user
// with a voice modem gets, end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ModemEmulator.h"
#include "QuorvaneConsole.h"

namespace e2e {

class ModemPollTest : public ::testing::Test {
 protected:
  // Starts the modem and Quorvane on it and waits until Quorvane has set the modem up.
  void Start(const std::string& profile = "conexant", const std::string& extraLineKeys = "",
             modem::EmulatorOptions options = {});
  void TearDown() override;

  // Rings with caller ID until Quorvane answers; false if it never goes off-hook.
  bool Call(const modem::CallerId& caller);
  // Everything the modem played, all transmissions in order, as 16-bit samples.
  std::vector<std::int16_t> Played() const;
  // Waits until the modem has played the whole greeting of the call Call() started (and a
  // tenth of a second more).
  bool WaitForGreeting(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits until the modem is on-hook again after a call, and the call was closed.
  bool WaitForHangUp(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool WaitForCount(const std::string& line, int count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  int Count(const std::string& line) const;
  std::string Diagnostics() const;

  peers::TempFolder folder_;
  std::vector<std::int16_t> greeting_ = Sweep(0.8, 300, 1200, 9000);
  std::vector<std::int16_t> goodbye_ = Sweep(0.5, 2500, 1500, 9000);
  int timeoutSeconds_ = 2;
  std::unique_ptr<modem::ModemEmulator> modem_;
  std::unique_ptr<QuorvaneConsole> quorvane_;
  std::size_t callStart_ = 0;  // samples played before the call
};

// Where `prompt`, converted into `kind` and back, starts in `played` at or after `from`
// (-1 when it is not there): its samples in order, none missing or added, at least
// `atLeast` of them (all when 0).
long PromptAt(const std::vector<std::int16_t>& played, modem::SampleKind kind,
              const std::vector<std::int16_t>& prompt, std::size_t atLeast = 0,
              std::size_t from = 0);

}  // namespace e2e
