#include "MonitorFixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace telephony_test {
namespace {

constexpr auto kWait = 20s;

wavefile::Bytes Prompt(std::chrono::milliseconds length, std::int16_t sample) {
  wavefile::Bytes samples;
  for (long i = 0; i < length.count() * 8; ++i)
    wavefile::PutLE16(samples, static_cast<std::uint16_t>(sample));
  return wavefile::WaveFile(wavefile::SimpleFormat(1, 1, 8000, 16), samples);
}

bool IsPlayerLine(const std::string& line) {
  static const std::set<std::string> lines = {
      "Initializing greeting message.", "Playing GoodBye.",          "Wave thread closed",
      "Timeout... Closing call.",       "Failed to open wave file.", "Wave file header error.",
      "Failed to play greetings."};
  return lines.count(line) != 0 || line.rfind("Failed to play wave file on device ", 0) == 0;
}

}  // namespace

Monitor::Monitor() {
  line_ = lines_.AddLine("Desk");
  WriteSettings();
  WritePrompts(250ms, 250ms);
}

Monitor::~Monitor() {
  if (monitor_) Stop();
  if (HasFailure()) {
    std::string log;
    for (const std::string& line : Lines()) log += "  " + line + "\n";
    std::printf("The log:\n%s", log.c_str());
  }
}

void Monitor::WriteSettings(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> values = {{"welcome", folder_.Path("welcome.wav")},
                                               {"bye", folder_.Path("bye.wav")},
                                               {"timeout", "1"},
                                               {"options", "3"},
                                               {"device", "0"},
                                               {"poolfile", PoolPath()}};
  for (const auto& [key, value] : changes) values[key] = value;
  std::ostringstream text;
  text << "[main]\r\n";
  for (const char* key : {"welcome", "bye", "timeout", "poolfile", "options", "device"}) {
    text << key << "=" << values[key] << "\r\n";
  }
  std::string content = text.str();
  folder_.Write("quorvane.INI", wavefile::Bytes(content.begin(), content.end()));
}

void Monitor::WritePrompts(std::chrono::milliseconds greeting, std::chrono::milliseconds goodbye) {
  folder_.Write("welcome.wav", Prompt(greeting, kGreetingSample));
  folder_.Write("bye.wav", Prompt(goodbye, kGoodbyeSample));
}

void Monitor::Start() {
  monitor_ = std::make_unique<TeleProcessor>(folder_.Path("quorvane.INI"));
  monitor_->Resume();
  ++starts_;
}

void Monitor::WaitUntilEnded() {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!monitor_->Finished() && std::chrono::steady_clock::now() < deadline) Sleep(5);
  ASSERT_TRUE(monitor_->Finished()) << "the monitor did not end";
}

void Monitor::Stop() {
  monitor_->RequestStop();
  WaitUntilEnded();
  monitor_.reset();
}

ProviderCallId Monitor::AnsweredCall(const std::string& callerId) {
  // Rings reach the monitor only once it has asked for them.
  EXPECT_TRUE(log_.WaitForLine("Starting monitoring thread.", starts_));
  ProviderCallId call = line_->Offer(callerId);
  EXPECT_NE(call, 0u);
  line_->Ring();
  EXPECT_TRUE(line_->WaitFor(call, [](const CallTrace& t) { return t.monitoringDigits; }));
  return call;
}

std::string Monitor::Pool() const {
  std::ifstream in(PoolPath(), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Monitor::MonitorLines() const {
  std::vector<std::string> lines = Lines();
  std::erase_if(lines, IsPlayerLine);
  return lines;
}

bool Monitor::Before(const std::string& first, const std::string& second) const {
  std::vector<std::string> lines = Lines();
  auto a = std::find(lines.begin(), lines.end(), first);
  auto b = std::find(lines.begin(), lines.end(), second);
  return a != lines.end() && b != lines.end() && a < b;
}

}  // namespace telephony_test
