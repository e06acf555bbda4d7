#include "ModemPoll.h"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

void ModemPollTest::Start(const std::string& profile, const std::string& extraLineKeys,
                          modem::EmulatorOptions options) {
  modem_ = std::make_unique<modem::ModemEmulator>(modem::FindModemProfile(profile), options);
  PollSetup setup;
  std::string port = options.linkPath.empty() ? modem_->SlavePath() : options.linkPath;
  setup.linesIni = "[voice modem]\ntype=modem\nport=" + port + "\n" + extraLineKeys;
  setup.timeoutSeconds = timeoutSeconds_;
  setup.greeting = greeting_;
  setup.goodbye = goodbye_;
  quorvane_ = std::make_unique<QuorvaneConsole>(folder_, setup);
  ASSERT_TRUE(quorvane_->WaitForLine("Starting monitoring thread.")) << Diagnostics();
  ASSERT_TRUE(modem_->WaitFor([](const modem::VoiceModem& modem) {
    return modem.VoiceClass() == 8 && modem.CallerIdMode() != 0;
  })) << Diagnostics();
  // The set-up is over once the modem has heard nothing for a while.
  for (std::size_t seen = 0; seen != modem_->Commands().size();) {
    seen = modem_->Commands().size();
    std::this_thread::sleep_for(300ms);
  }
}

void ModemPollTest::TearDown() {
  if (quorvane_) {
    EXPECT_EQ(quorvane_->Stop(), 0) << Diagnostics();
  }
}

bool ModemPollTest::Call(const modem::CallerId& caller) {
  callStart_ = Played().size();
  modem_->Ring(6, caller);
  return modem_->WaitFor([](const modem::VoiceModem& modem) { return modem.OffHook(); }, 5s);
}

std::vector<std::int16_t> ModemPollTest::Played() const {
  std::vector<modem::Transmission> sent = modem_->Transmissions();
  sent.push_back(modem_->CurrentTransmission());
  std::vector<std::int16_t> samples;
  for (const modem::Transmission& transmission : sent) {
    std::vector<std::int16_t> more = transmission.Samples();
    samples.insert(samples.end(), more.begin(), more.end());
  }
  return samples;
}

bool ModemPollTest::WaitForGreeting(std::chrono::milliseconds timeout) {
  std::size_t wanted = callStart_ + greeting_.size() + 800;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Played().size() < wanted) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool ModemPollTest::WaitForHangUp(std::chrono::milliseconds timeout) {
  return modem_->WaitFor([](const modem::VoiceModem& modem) { return !modem.OffHook(); },
                         timeout) &&
         WaitForCount("Idle call droped.", Count("Call Connected."), timeout);
}

int ModemPollTest::Count(const std::string& line) const {
  int count = 0;
  for (const std::string& logged : quorvane_->Log()) count += logged == line;
  return count;
}

bool ModemPollTest::WaitForCount(const std::string& line, int count,
                                 std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Count(line) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ModemPollTest::Diagnostics() const {
  std::ostringstream text;
  if (quorvane_) text << quorvane_->Diagnostics();
  if (modem_) {
    text << "\nthe modem heard:\n";
    for (const std::string& command : modem_->CommandTexts()) text << "  " << command << "\n";
    for (const modem::Transmission& sent : modem_->Transmissions()) {
      text << "  transmission: " << sent.bytes.size() << " bytes of " << sent.format.name << ", "
           << sent.overflowBytes << " lost, " << sent.underruns.size() << " gaps, ended by "
           << sent.ending << "\n";
    }
  }
  return text.str();
}

long PromptAt(const std::vector<std::int16_t>& samples, modem::SampleKind kind,
              const std::vector<std::int16_t>& prompt, std::size_t atLeast, std::size_t from) {
  std::size_t wanted = atLeast == 0 ? prompt.size() : atLeast;
  auto close = [&](std::size_t at, std::size_t i) {
    return std::abs(samples[at + i] - prompt[i]) <= modem::ConversionTolerance(kind, prompt[i]);
  };
  for (std::size_t at = from; at + wanted <= samples.size(); ++at) {
    std::size_t i = 0;
    while (i < prompt.size() && at + i < samples.size() && close(at, i)) ++i;
    if (i >= wanted) return static_cast<long>(at);
  }
  return -1;
}

}  // namespace e2e
