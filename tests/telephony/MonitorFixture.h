#pragma once
// A line monitor on a scripted line, with its settings, prompts and pool file in a folder of
// the test's own and its log recorded by a test main window.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedLines.h"
#include "support/LogWindow.h"
#include "support/WaveFileBuilder.h"
#include "telephony/Processor.h"

namespace telephony_test {

using namespace std::chrono_literals;
using tapi::ProviderCallId;
using tapi::script::CallTrace;

// Samples of the two prompts, so that a capture tells them apart.
inline constexpr std::int16_t kGreetingSample = 1000;
inline constexpr std::int16_t kGoodbyeSample = -1000;

class Monitor : public testing::Test {
 protected:
  Monitor();
  ~Monitor() override;

  // Section "main" with welcome, bye, timeout 1, options 3, device 0 and poolfile in the
  // test's folder, each value replaced by the one in `changes`.
  void WriteSettings(const std::map<std::string, std::string>& changes = {});
  // 8 kHz mono prompts of these lengths.
  void WritePrompts(std::chrono::milliseconds greeting, std::chrono::milliseconds goodbye);

  // Makes, resumes and stops the monitor; each wait fails the test when it runs out.
  void Start();
  void Stop();
  void WaitUntilEnded();

  // Offers a call, rings and waits until its digits are monitored.
  ProviderCallId AnsweredCall(const std::string& callerId);

  std::string PoolPath() const { return folder_.Path("pool.txt"); }
  std::string Pool() const;  // "" when there is no pool file
  std::vector<std::string> Lines() const { return log_.Lines(); }
  // The log without the player's lines.
  std::vector<std::string> MonitorLines() const;
  // Whether the first `first` comes before the first `second` in the log (both present).
  bool Before(const std::string& first, const std::string& second) const;

  LogWindow log_;
  wavefile::TempDir folder_;
  tapi::script::ScriptedLines lines_;
  std::shared_ptr<tapi::script::ScriptLine> line_;
  std::unique_ptr<TeleProcessor> monitor_;
  std::size_t starts_ = 0;
};

}  // namespace telephony_test
