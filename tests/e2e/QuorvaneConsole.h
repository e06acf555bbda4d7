#pragma once
// The built `quorvane --console`, copied into a folder of the test's own so that its
// settings file, lines.ini, prompts and pool file lie beside it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace e2e {

struct PollSetup {
  std::string linesIni;  // the whole lines.ini
  int timeoutSeconds = 2;
  int options = 3;
  std::vector<std::int16_t> greeting;  // 8 kHz mono; written as welcome.wav
  std::vector<std::int16_t> goodbye;   // ... as end.wav
};

class QuorvaneConsole {
 public:
  QuorvaneConsole(const peers::TempFolder& folder, const PollSetup& setup);
  ~QuorvaneConsole();

  // Waits for a log line that equals `line`.
  bool WaitForLine(const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::vector<std::string> Log() const;
  // Waits until its standard error holds `text` (the lines' diagnostics).
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // SIGTERM, as a service manager stops it: the exit status.
  int Stop();
  std::string Pool() const;  // the pool file, "" when there is none
  std::string Diagnostics() const;
  pid_t Pid() const { return process_->Pid(); }
  // The exit status once it has ended by itself, or nullopt when it still runs at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout) { return process_->Wait(timeout); }

 private:
  const peers::TempFolder& folder_;
  std::unique_ptr<peers::ChildProcess> process_;
};

// 8 kHz test prompts: a sweep that no other stretch of itself resembles.
std::vector<std::int16_t> Sweep(double seconds, double fromHz, double toHz, double amplitude);
std::vector<std::uint8_t> WaveFile8k(const std::vector<std::int16_t>& samples);
// The samples of a 16-bit PCM WAVE file (mono, or the first channel).
std::vector<std::int16_t> ReadWaveSamples(const std::string& path);

}  // namespace e2e
